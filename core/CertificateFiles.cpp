#include "CertificateFiles.h"

#include <sys/stat.h>
#include <wx/convauto.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "AtomicFileReplacement.h"

namespace {

// Readable by everyone, whatever the umask: certificates are public.
constexpr mode_t kCertificateMode = 0644;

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
  // Hidden names too: a hub that sends no serial is pinned as ".pem".
  for (bool more = dir.GetFirst(&name, "*.pem", wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name)) {
    names += name + "\n";
  }
  return names;
}

bool CertificateFiles::add(const wxString& name, const wxString& text) const {
  const wxString path = resolve(name);
  if (path.empty()) return false;
  // A failed write leaves the old certificate as it was.
  AtomicFileReplacement replacement(path, kCertificateMode);
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return replacement.write(utf8.data(), utf8.length()) && replacement.commit();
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
