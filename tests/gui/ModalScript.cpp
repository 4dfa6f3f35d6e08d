/*
 * Runs a queue of steps against modal dialogs from a 10 ms timer. Each tick takes at most one
 * step, and only when no events are pending and the front step's dialog is ready. The queue
 * empties either step by step or at once on a timeout, so an empty queue alone does not mean
 * success.
 */
#include "ModalScript.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/time.h>
#include <wx/xrc/xmlres.h>

namespace {

constexpr long long kStepLimitMilliseconds = 30000;

}  // namespace

// Tries the layout id first, then the plain window name. A miss records a test failure but still
// returns null.
wxWindow* findChild(wxWindow& window, const char* name) {
  wxWindow* child = window.FindWindow(XRCID(name));
  if (!child) child = window.FindWindow(name);
  if (!child) ADD_FAILURE() << "no window " << name << " in " << window.GetName();
  return child;
}

ModalScript::ModalScript() { timer.Bind(wxEVT_TIMER, &ModalScript::tick, this); }

ModalScript::~ModalScript() { timer.Stop(); }

ModalScript& ModalScript::in(const wxString& name, Step step) {
  // Only a step added to an empty queue starts the clock; later ones are timed from when the step
  // before them is taken.
  if (steps.empty()) stepStarted = wxGetLocalTimeMillis().GetValue();
  steps.push_back({name, std::move(step)});
  if (!timer.IsRunning()) timer.Start(10);
  return *this;
}

wxDialog* ModalScript::openDialog(const wxString& name) const {
  if (modalStack.open.empty()) return nullptr;
  wxDialog* innermost = modalStack.open.back();
  const bool named = innermost->GetName() == name || innermost->GetTitle() == name;
  // The hook's Enter runs before the dialog is modal and shown, so being on the stack is not
  // enough.
  return named && innermost->IsModal() && innermost->IsShown() ? innermost : nullptr;
}

void ModalScript::click(wxWindow& window, int id) {
  wxWindow* button = window.FindWindow(id);
  if (!button) {
    ADD_FAILURE() << "no button " << id << " in " << window.GetName();
    return;
  }
  auto* event = new wxCommandEvent(wxEVT_BUTTON, id);
  event->SetEventObject(button);
  // QueueEvent takes ownership of the event, hence the plain new.
  button->GetEventHandler()->QueueEvent(event);
}

void ModalScript::click(wxWindow& window, const char* name) { click(window, XRCID(name)); }

void ModalScript::tick(wxTimerEvent&) {
  if (steps.empty()) {
    timer.Stop();
    return;
  }
  // The clicks a step queued come first: the next step reads what they did.
  if (wxTheApp->HasPendingEvents()) return;
  if (wxDialog* dialog = openDialog(steps.front().name)) {
    const Step step = std::move(steps.front().step);
    // Removed before it runs, so that the step sees a queue without itself and may add more.
    steps.pop_front();
    stepStarted = wxGetLocalTimeMillis().GetValue();
    step(*dialog);
    return;
  }
  if (wxGetLocalTimeMillis().GetValue() - stepStarted < kStepLimitMilliseconds) return;
  ADD_FAILURE() << "the dialog " << steps.front().name << " did not open";
  // Clearing makes finished() true, which lets a test waiting on it go on.
  steps.clear();
  timer.Stop();
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  }
}
