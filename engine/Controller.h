#pragma once
#include <wx/event.h>
#include <wx/string.h>

class Application;

// The engine's user interface: it receives the engine's user-facing events (messages for the
// user, refresh requests). Started as the last step of the engine's start, stopped first by
// its exit, then deleted. Main thread.
class Controller : public wxEvtHandler {
 public:
  Controller(const wxString& logTarget, Application* engine, bool administratorMode)
      : logTargetText(logTarget), application(engine), adminMode(administratorMode) {}

  virtual void start() = 0;
  // Unbinds everything the controller bound; it must have run before the destructor.
  virtual void stop() = 0;
  // False while the controller runs a modal prompt, which this asks to close: the exit then
  // waits before it stops the controller, whose windows must not go from under the prompt.
  virtual bool readyToStop() { return true; }

 protected:
  const wxString logTargetText;
  Application* const application;
  const bool adminMode;
};
