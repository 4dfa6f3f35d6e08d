#pragma once
#include <wx/string.h>

// The one place where the engine prints for the person who started it: the program's
// message output, or with a redirect path ("-r") that file, replaced by each text. When
// the file cannot be written the text goes to the log instead.
class ResponseOutputter {
 public:
  explicit ResponseOutputter(const wxString& path) : redirectPath(path) {}
  void operator()(const wxString& text) const;
  // Why the program could not do what was asked (no answer from the engine, no start), or
  // what it had to leave aside (a settings file it could not read): with a redirect path
  // that file as above, otherwise standard error, in the locale's encoding and ended by one
  // line feed.
  void failure(const wxString& text) const;

 private:
  wxString redirectPath;
};
