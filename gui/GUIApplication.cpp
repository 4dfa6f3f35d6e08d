#include "GUIApplication.h"

#include <wx/msgdlg.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/log.h>

#include "GUIController.h"
#include "KeyPasswordPrompt.h"
#include "StartRefusalBox.h"
#include "core/SignalBridge.h"
#include "hub/Connection.h"

namespace {

// The framework's own dialog rather than the desktop's native one: the exit can end its
// modal loop.
int askDesktopQuestion(const wxString& question, long style) {
  wxGenericMessageDialog dialog(nullptr, question, "Remoxa Manager", style | wxYES_NO);
  return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
}

}  // namespace

GUIApplication::GUIApplication(std::optional<ServiceProbe> earlierProbe)
    : ApplicationShell(true, std::move(earlierProbe), StartRefusal(refusalKeeper(this))) {}

bool GUIApplication::OnInit() {
  if (ApplicationShell::OnInit()) return true;
  // Only now: the refused start has let go of the engine, its lock and its files, so a start
  // made while a person leaves the box open goes as if this one had never run. Not at all
  // once the person asked the program to end with a signal.
  if (refusal && SignalBridge::signalled() == 0) StartRefusalBox::show(*refusal);
  return false;
}

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) {
  const bool parsed = ApplicationShell::OnCmdLineParsed(parser);
  crashReport.redirectTo(commandLine().redirectPath);
  return parsed;
}

bool GUIApplication::runEngine() {
  LocalApplication::Parts parts;
  parts.variant = LocalApplication::Parts::Variant::Desktop;
  parts.controller = [](LocalApplication& local) -> std::unique_ptr<Controller> {
    return std::make_unique<GUIController>(local.logTarget, &local, local.adminMode);
  };
  parts.askQuestion = askDesktopQuestion;
  parts.askKeyPassword = askKeyPassword;
  parts.keepStartRefusal = refusalKeeper(this);
  wxString error;
  const InstanceLock::Outcome locked = engine.lock(error);
  switch (locked) {
    case InstanceLock::Outcome::Taken:
      break;
    case InstanceLock::Outcome::HeldElsewhere:
      // Another engine of a user this one trusts serves the command socket; this one works
      // on without it.
      parts.commandServer = [](LocalApplication&) { return std::unique_ptr<CommandServer>(); };
      break;
    case InstanceLock::Outcome::Failed:
      return refuseStart(error);
  }
  // The statistics viewer draws the keep-alive round trips.
  Connection::setReportsLatency(true);
  if (!engine.start(std::move(parts), commandLine(), false)) return false;
  if (locked == InstanceLock::Outcome::HeldElsewhere) {
    wxLogMessage("Another engine serves the command socket; this one runs without it");
  }
  return true;
}

int GUIApplication::OnExit() {
  engine.end();
  return ApplicationShell::OnExit();
}
