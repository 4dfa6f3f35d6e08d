#pragma once
#include <wx/string.h>

// Files named relative to one directory (the one that holds the settings file): the
// pinned hub certificates and their listing. Names come from the command socket too, so a
// name that would leave the directory (absolute, or with a ".." component) is refused.
class CertificateFiles {
 public:
  explicit CertificateFiles(const wxString& baseDirectory);

  // Every "*.pem" file of the subdirectory (".pem" and other hidden ones included), each
  // name followed by a line feed, in directory order; empty when there are none or the
  // directory is missing.
  wxString list(const wxString& directory) const;
  // Creates or replaces the file (mode 0644) through a temporary file and a rename; false
  // when it cannot be written whole, which leaves any old file as it was, or when the
  // directory is missing (no directory is created).
  bool add(const wxString& name, const wxString& text) const;
  bool remove(const wxString& name) const;
  // The whole file, its encoding detected; empty when it cannot be read.
  wxString get(const wxString& name) const;

  // The full path of a name, or empty when the name is refused.
  wxString resolve(const wxString& name) const;

 private:
  wxString baseDirectory;
};
