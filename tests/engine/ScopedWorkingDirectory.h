#pragma once
#include <wx/filefn.h>
#include <wx/string.h>

// The working directory is process-wide: it must be back before the next test.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const wxString& directory) : previous(wxGetCwd()) {
    changed = wxSetWorkingDirectory(directory);
  }
  ~ScopedWorkingDirectory() {
    if (changed) wxSetWorkingDirectory(previous);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  bool changed = false;

 private:
  wxString previous;
};
