#include "SocketDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/UniqueDescriptor.h"

namespace {

wxString directoryError(const char* action, const std::string& directory) {
  return wxString::Format("%s %s: %s", action, directory, std::strerror(errno));
}

// Makes sure a directory, not a link or another kind of file, stands at the path.
bool placeDirectory(const std::string& directory, bool root, wxString& error) {
  if (::mkdir(directory.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) {
    error = directoryError("Cannot make the directory", directory);
    return false;
  }
  struct stat found {};
  if (::lstat(directory.c_str(), &found) != 0) {
    error = directoryError("Cannot inspect", directory);
    return false;
  }
  if (S_ISDIR(found.st_mode)) return true;
  if (!root) {
    error = wxString::Format("Refusing %s: it is not a directory", directory);
    return false;
  }
  if (::unlink(directory.c_str()) != 0 || ::mkdir(directory.c_str(), 0700) != 0) {
    error = directoryError("Cannot replace the non-directory", directory);
    return false;
  }
  return true;
}

}  // namespace

int openSocketDirectory(const std::string& directory, wxString& error) {
  const uid_t self = ::geteuid();
  const bool root = self == 0;
  if (!placeDirectory(directory, root, error)) return -1;
  // Everything from here on looks at what was opened, so a link put in place meanwhile is
  // refused rather than followed.
  UniqueDescriptor opened(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (opened.get() < 0 || ::fstat(opened.get(), &status) != 0) {
    error = directoryError("Cannot open the directory", directory);
    return -1;
  }
  if (status.st_uid != 0 && status.st_uid != self) {
    if (!root) {
      error = wxString::Format("Refusing %s: it belongs to user %lu", directory,
                               static_cast<unsigned long>(status.st_uid));
      return -1;
    }
    if (::fchown(opened.get(), 0, 0) != 0) {
      error = directoryError("Cannot take over", directory);
      return -1;
    }
    status.st_uid = 0;
  }
  if (status.st_uid == self) {
    if (::fchmod(opened.get(), 01777) != 0) {
      error = directoryError("Cannot open to every user", directory);
      return -1;
    }
  } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
    // Without the sticky bit anyone who may write here could replace our socket.
    error = wxString::Format("Refusing %s: others may write it and it is not sticky", directory);
    return -1;
  }
  const int kept = ::fcntl(opened.get(), F_DUPFD_CLOEXEC, 0);
  if (kept < 0) error = directoryError("Cannot keep the directory open", directory);
  return kept;
}
