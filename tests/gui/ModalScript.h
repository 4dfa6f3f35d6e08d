#pragma once
// Drives modal dialogs from inside their own loops: the steps run in order, each once the
// dialog it names is the innermost modal dialog open, from a timer (a timer fires only in a
// running loop).
// A step must not block: it queues its clicks (click), so that a dialog the click opens
// runs its loop after the step has returned; the next step waits until they are handled. A step whose dialog does not open within 30 s
// fails the test and ends every modal dialog, so that no test hangs. Main thread.
#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <vector>

class wxDialog;
class wxWindow;

class ModalScript {
 public:
  using Step = std::function<void(wxDialog&)>;

  ModalScript();
  ~ModalScript();

  // `name`: the dialog's window name (its layout object's name) or its title.
  ModalScript& in(const wxString& name, Step step);
  bool finished() const { return steps.empty(); }

  // The innermost modal dialog when it has that window name or title and is shown, or
  // nullptr.
  wxDialog* openDialog(const wxString& name) const;
  // Queues a click of the button of that id (a layout name or a standard id) in the window.
  static void click(wxWindow& window, int id);
  static void click(wxWindow& window, const char* name);
  // The child of that layout name, as the class asked for; fails the test when missing.
  template <class Control>
  static Control* find(wxWindow& window, const char* name);

 private:
  // The modal dialogs open, innermost last.
  class ModalStack : public wxModalDialogHook {
   public:
    ModalStack() { Register(); }
    ~ModalStack() override { Unregister(); }
    int Enter(wxDialog* dialog) override {
      open.push_back(dialog);
      return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
      for (auto it = open.begin(); it != open.end(); ++it) {
        if (*it == dialog) {
          open.erase(it);
          break;
        }
      }
    }
    std::vector<wxDialog*> open;
  };
  struct Pending {
    wxString name;
    Step step;
  };
  void tick(wxTimerEvent& event);

  ModalStack modalStack;
  std::deque<Pending> steps;
  wxTimer timer;
  long long stepStarted = 0;
};

wxWindow* findChild(wxWindow& window, const char* name);

template <class Control>
Control* ModalScript::find(wxWindow& window, const char* name) {
  return dynamic_cast<Control*>(findChild(window, name));
}
