#include "ResponseOutputter.h"

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <cstdio>
#include <string>

#include "core/LocalEncoding.h"

void ResponseOutputter::operator()(const wxString& text) const {
  if (redirectPath.empty()) {
    if (wxMessageOutput* output = wxMessageOutput::Get()) output->Output(text);
    return;
  }
  bool written = false;
  {
    wxLogNull quiet;
    wxFFile file(redirectPath, "wbe");  // "e": close-on-exec
    if (file.IsOpened()) {
      const wxString line = text + "\n";
      const wxScopedCharBuffer utf8 = line.utf8_str();
      written = file.Write(utf8.data(), utf8.length()) == utf8.length() && file.Close();
    }
  }
  if (!written) wxLogInfo("%s", text);
}

void ResponseOutputter::failure(const wxString& text) const {
  if (!redirectPath.empty()) {
    (*this)(text);
    return;
  }
  std::string bytes = toLocalEncoding(text);
  if (bytes.empty() || bytes.back() != '\n') bytes.push_back('\n');
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}
