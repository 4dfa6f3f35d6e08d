#pragma once
#include <wx/msgout.h>

// The program's message output: the command-line client's answers go to standard output,
// in the locale's encoding, each ended by exactly one line feed.
class BestOutput : public wxMessageOutput {
 public:
  void Output(const wxString& text) override;
};
