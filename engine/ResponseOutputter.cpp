#include "ResponseOutputter.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/LocalEncoding.h"
#include "core/ReplacementCharacters.h"

namespace {

// The bytes in place of the file's content. False when the file cannot be opened, takes
// fewer bytes than given (a full disk, /dev/full) or fails to close. The descriptor is
// closed exactly once whatever failed: a failed close has released it all the same, and a
// second close would hit whatever took the number in the meantime.
bool replaceFileContent(const wxString& path, const std::string& bytes) {
  const wxScopedCharBuffer encoded = path.fn_str();
  if (encoded.length() == 0) return false;
  const int file = ::open(encoded.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(file, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  const bool closed = ::close(file) == 0;
  return done == bytes.size() && closed;
}

}  // namespace

void ResponseOutputter::operator()(const wxString& text) const {
  if (redirectPath.empty()) {
    if (wxMessageOutput* output = wxMessageOutput::Get()) output->Output(text);
    return;
  }
  // An answer is never lost to a character without a UTF-8 form: that one is replaced.
  if (!replaceFileContent(redirectPath, utf8WithReplacementCharacters(text + "\n"))) {
    wxLogInfo("%s", text);
  }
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
