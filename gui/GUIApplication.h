#pragma once
#include <wx/app.h>

#include <optional>

#include "CrashReport.h"
#include "app/ApplicationShell.h"
#include "app/InProcessEngine.h"

// The stand-alone desktop program with its own engine, started when no instance answers. It
// runs without the command socket when an engine of a user it trusts holds the engine lock;
// a lock held by anyone else refuses the start with the holder named, as no engine may run
// beside another user's. Whatever refuses its start through StartRefusal (a home it cannot
// read, the engine lock, an instance that does not answer) is shown in a box too
// (StartRefusalBox), once the start has ended and the engine and its lock are gone. From its
// creation to its deletion a fatal signal gets the crash report (CrashReport). Main thread.
class GUIApplication : public ApplicationShell<wxApp> {
 public:
  // earlierProbe: the program's own "IS SERVICE" probe, when it asked one.
  explicit GUIApplication(std::optional<ServiceProbe> earlierProbe);

  bool OnInit() override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  // The engine goes before the framework cleans up, which deletes the active log target.
  int OnExit() override;
  // Inside the framework's fatal-signal handler, on the thread that took the signal.
  void OnFatalException() override { crashReport.write(); }

 protected:
  bool runEngine() override;

 private:
  // Keeps the reason of a refused start in the application's `refusal`. Static, as the
  // shell's constructor takes it before this object's own members exist.
  static StartRefusal::Keep refusalKeeper(GUIApplication* application) {
    return [application](const wxString& reason) { application->refusal = reason; };
  }

  CrashReport crashReport;
  InProcessEngine engine;
  // Why the start was refused, to be shown once it has ended.
  std::optional<wxString> refusal;
};
