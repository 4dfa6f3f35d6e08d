#pragma once
#include <wx/string.h>

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const wxString& path() const { return directory; }
  wxString file(const wxString& name) const { return directory + "/" + name; }

  static bool exists(const wxString& path);
  // The whole file, or empty when it does not exist.
  static wxString read(const wxString& path);
  static void write(const wxString& path, const wxString& text);

 private:
  wxString directory;
};
