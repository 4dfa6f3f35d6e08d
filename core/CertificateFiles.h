#pragma once
#include <wx/string.h>

#include <string>

// Files named relative to one directory (the one that holds the settings file): the
// pinned hub certificates and their listing. Names come from the command socket too, so a
// name that would leave the directory (absolute, or with a ".." component) is refused.
//
// Run as root through sudo, the directory is the home of the person who ran sudo, who can
// swap anything in it for a link at any moment. So every operation opens the directory and
// each folder below it with O_DIRECTORY|O_NOFOLLOW and works relative to those descriptors:
// a link in place of a folder or of a certificate file is refused with a log record, never
// followed, and a read never waits on a named pipe nor takes more than a certificate's size.
//
// Any thread; no shared state.
class CertificateFiles {
 public:
  // Larger files are no certificate of ours and are refused.
  static constexpr std::size_t kLargestCertificate = 16384;
  // The folder of the pinned hub certificates, beside the settings file.
  static constexpr const char* kPinDirectory = "rmxucerts";

  explicit CertificateFiles(const wxString& baseDirectory);

  // Every "*.pem" regular file of the subdirectory (".pem" and other hidden ones included),
  // each name followed by a line feed, in directory order; empty when there are none or the
  // directory is missing.
  wxString list(const wxString& directory) const;
  // Creates or replaces the file (mode 0644) through a temporary file and a rename; false
  // when it cannot be written whole, which leaves any old file as it was, or when the
  // directory is missing (no directory is created).
  bool add(const wxString& name, const wxString& text) const;
  // Removes the directory entry itself; a link there is refused, not removed.
  bool remove(const wxString& name) const;
  // The whole file, its encoding detected; empty when it cannot be read, is not a regular
  // file or is larger than kLargestCertificate.
  wxString get(const wxString& name) const;

 private:
  // The folder that holds the named entry, opened from the base one component at a time,
  // and the entry's own name in it. -1 when the name is refused, a folder is missing, or a
  // link or something other than a folder stands in a folder's place (logged).
  int openFolderOf(const wxString& name, std::string& entry) const;
  // The named folder itself, as openFolderOf opens the folders on its way.
  int openFolder(const wxString& name) const;

  wxString baseDirectory;
};
