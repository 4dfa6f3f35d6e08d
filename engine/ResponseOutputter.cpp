#include "ResponseOutputter.h"

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <cstdio>
#include <string>

#include "core/LocalEncoding.h"
#include "core/ReplacementCharacters.h"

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
      // An answer is never lost to a character without a UTF-8 form: that one is replaced.
      const std::string utf8 = utf8WithReplacementCharacters(text + "\n");
      written = file.Write(utf8.data(), utf8.size()) == utf8.size() && file.Close();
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
