#include "CertificateFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "AtomicFileReplacement.h"
#include "RegularFileTail.h"
#include "SystemText.h"
#include "TextHelpers.h"
#include "UniqueDescriptor.h"
#include "Utf8Text.h"

namespace {

// Readable by everyone, whatever the umask: certificates are public.
constexpr mode_t kCertificateMode = 0644;

// Never through a link: one in a folder's place would lead the listing, the reading and
// the removal to another folder of the system.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

const char* const kNoUtf8Form = "it holds a character that has no UTF-8 form";

void logRefusal(const wxString& path, const wxString& reason) {
  wxLogWarning("Certificate file %s refused: %s", path, reason);
}

// A missing folder is an ordinary empty answer; a link or a file in its place is refused.
void logFolderFailure(const wxString& path, int error) {
  if (error == ELOOP || error == ENOTDIR) {
    wxLogWarning(
        "Certificate folder %s refused: a symbolic link or something other than a folder stands in "
        "its place",
        path);
  }
}

// The name's components, or nothing when it is empty, absolute, climbs out with "..", or
// has no file-system form (whose encoding would be empty and name the folder itself).
std::vector<wxString> componentsOf(const wxString& name) {
  if (name.empty() || name.StartsWith("/") || !isUnicodeText(name)) return {};
  std::vector<wxString> components;
  for (const wxString& component : wxStringTokenize(name, "/", wxTOKEN_STRTOK)) {
    if (component == "..") return {};
    if (component != ".") components.push_back(component);
  }
  return components;
}

std::string encoded(const wxString& text) {
  const wxScopedCharBuffer bytes = text.fn_str();
  return std::string(bytes.data(), bytes.length());
}

}  // namespace

CertificateFiles::CertificateFiles(const wxString& directory) : baseDirectory(directory) {}

int CertificateFiles::openFolderOf(const wxString& name, std::string& entry) const {
  std::vector<wxString> components = componentsOf(name);
  if (components.empty()) return -1;
  entry = encoded(components.back());
  components.pop_back();
  wxString path = baseDirectory;
  UniqueDescriptor folder(openDirectoryNoFollow(baseDirectory));
  int error = errno;
  for (const wxString& component : components) {
    if (folder.get() < 0) break;
    path += "/" + component;
    const int next = ::openat(folder.get(), encoded(component).c_str(), kFolderFlags);
    error = errno;
    folder.reset(next);
  }
  if (folder.get() < 0) {
    logFolderFailure(path, error);
    return -1;
  }
  return folder.release();
}

int CertificateFiles::openFolder(const wxString& name) const {
  std::string last;
  const UniqueDescriptor parent(openFolderOf(name, last));
  if (parent.get() < 0) return -1;
  const int folder = ::openat(parent.get(), last.c_str(), kFolderFlags);
  if (folder < 0) logFolderFailure(baseDirectory + "/" + name, errno);
  return folder;
}

wxString CertificateFiles::list(const wxString& directory) const {
  wxString names;
  const int folder = openFolder(directory);
  if (folder < 0) return names;
  DIR* listing = fdopendir(folder);
  if (!listing) {
    ::close(folder);
    return names;
  }
  // Hidden names too: a hub that sends no serial is pinned as ".pem".
  while (const dirent* item = readdir(listing)) {
    const std::string entry = item->d_name;
    if (entry.size() < 4 || entry.compare(entry.size() - 4, 4, ".pem") != 0) continue;
    struct stat status {};
    if (fstatat(dirfd(listing), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::optional<wxString> name = textFromSystem(entry);
    if (!name) {
      logRefusal(baseDirectory + "/" + directory, "it holds a file whose name is not UTF-8 text");
      continue;
    }
    const wxString& text = *name;
    if (S_ISREG(status.st_mode)) {
      names += text + "\n";
    } else if (S_ISLNK(status.st_mode)) {
      logRefusal(baseDirectory + "/" + directory + "/" + text, "it is a symbolic link");
    }
  }
  closedir(listing);
  return names;
}

bool CertificateFiles::add(const wxString& name, const wxString& text) const {
  // Encoded as it is, such a text would replace the certificate with an empty file.
  const std::optional<std::string> utf8 = utf8FromText(text);
  if (!utf8) {
    logRefusal(baseDirectory + "/" + name, kNoUtf8Form);
    return false;
  }
  std::string entry;
  const UniqueDescriptor folder(openFolderOf(name, entry));
  if (folder.get() < 0) return false;
  // A failed write leaves the old certificate as it was.
  AtomicFileReplacement replacement(folder.get(), entry, baseDirectory + "/" + name,
                                    kCertificateMode);
  return replacement.write(utf8->data(), utf8->size()) && replacement.commit();
}

bool CertificateFiles::remove(const wxString& name) const {
  std::string entry;
  const UniqueDescriptor folder(openFolderOf(name, entry));
  if (folder.get() < 0) return false;
  struct stat status {};
  if (fstatat(folder.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    logRefusal(baseDirectory + "/" + name,
               S_ISLNK(status.st_mode) ? "it is a symbolic link" : "it is not a regular file");
    return false;
  }
  return unlinkat(folder.get(), entry.c_str(), 0) == 0;
}

wxString CertificateFiles::get(const wxString& name) const {
  std::string entry;
  const UniqueDescriptor folder(openFolderOf(name, entry));
  if (folder.get() < 0) return wxString();
  const RegularFileTail file =
      readWholeRegularFileAt(folder.get(), entry, kLargestCertificate, LinkInPlace::Refuse);
  if (file.read()) return textFromBytes(file.bytes);
  if (file.outcome != RegularFileTail::Outcome::Missing) {
    logRefusal(baseDirectory + "/" + name, file.reason());
  }
  return wxString();
}
