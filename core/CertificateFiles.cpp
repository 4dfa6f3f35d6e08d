#include "CertificateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/convauto.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kTemporarySuffix[] = ".tmp";
// Readable by everyone, whatever the umask: certificates are public.
constexpr mode_t kCertificateMode = 0644;

bool writeWhole(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

CertificateFiles::CertificateFiles(const wxString& directory) : baseDirectory(directory) {}

wxString CertificateFiles::resolve(const wxString& name) const {
  if (name.empty() || name.StartsWith("/")) return wxString();
  for (const wxString& component : wxStringTokenize(name, "/", wxTOKEN_RET_EMPTY_ALL)) {
    if (component == "..") return wxString();
  }
  return baseDirectory + "/" + name;
}

wxString CertificateFiles::list(const wxString& directory) const {
  const wxString path = resolve(directory);
  wxString names;
  if (path.empty() || !wxDir::Exists(path)) return names;
  wxLogNull quiet;
  wxDir dir(path);
  if (!dir.IsOpened()) return names;
  wxString name;
  for (bool more = dir.GetFirst(&name, "*.pem", wxDIR_FILES); more; more = dir.GetNext(&name)) {
    names += name + "\n";
  }
  return names;
}

bool CertificateFiles::add(const wxString& name, const wxString& text) const {
  const wxString path = resolve(name);
  if (path.empty()) return false;
  const wxScopedCharBuffer encoded = path.fn_str();
  if (encoded.length() == 0) return false;
  const std::string target(encoded.data(), encoded.length());
  const std::size_t slash = target.rfind('/');
  // Beside the target, so the rename stays on one file system; hidden and without ".pem",
  // so a listing in between never shows it.
  std::string temporary =
      target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX" + kTemporarySuffix;
  const int descriptor = mkostemps(temporary.data(), sizeof kTemporarySuffix - 1, O_CLOEXEC);
  if (descriptor < 0) return false;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  bool written = fchmod(descriptor, kCertificateMode) == 0 &&
                 writeWhole(descriptor, utf8.data(), utf8.length());
  written = close(descriptor) == 0 && written;
  // A failed write leaves the old certificate as it was.
  if (written && rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

bool CertificateFiles::remove(const wxString& name) const {
  const wxString path = resolve(name);
  if (path.empty()) return false;
  wxLogNull quiet;
  return wxRemoveFile(path);
}

wxString CertificateFiles::get(const wxString& name) const {
  const wxString path = resolve(name);
  wxString text;
  if (path.empty()) return text;
  wxLogNull quiet;
  wxFFile file(path, "rbe");  // "e": close-on-exec
  if (!file.IsOpened() || !file.ReadAll(&text, wxConvAuto())) return wxString();
  return text;
}
