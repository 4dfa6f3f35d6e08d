#pragma once
#include <wx/msgout.h>

// A message output that keeps what the program prints for the person, one text a line,
// instead of writing it: the daemon's standard output leads nowhere until it has told its
// starter how the start went. Main thread.
class CollectedMessages : public wxMessageOutput {
 public:
  void Output(const wxString& text) override {
    if (!collected.empty() && !collected.EndsWith("\n")) collected += "\n";
    collected += text;
  }
  const wxString& text() const { return collected; }

 private:
  wxString collected;
};
