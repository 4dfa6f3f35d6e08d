#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UserDescription.h"
#include "core/UniqueDescriptor.h"
#include "ipc/SocketDirectory.h"

namespace {

constexpr mode_t kLockFileMode = 0600;
// Each attempt that finds the path changed under it starts over: a rival engine that ends,
// or a file that had to be replaced. More than this many in a row is no race but a fault.
constexpr int kAttempts = 8;

wxString systemError(const char* format, const wxString& path) {
  return wxString::Format(format, path, std::strerror(errno));
}

// Opens the file for writing, without following a link and without waiting on whatever
// stands in its place, and makes it when missing (`created`). An existing file is opened
// without O_CREAT: the kernel may refuse O_CREAT on another user's file in a sticky
// directory (fs.protected_regular), even to root. -1 with errno set on failure; EEXIST
// when a rival made the file between the two opens.
int openLockFile(int directory, const std::string& name, bool& created) {
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  created = false;
  const int opened = ::openat(directory, name.c_str(), flags);
  if (opened >= 0 || errno != ENOENT) return opened;
  const int made = ::openat(directory, name.c_str(), flags | O_CREAT | O_EXCL, kLockFileMode);
  created = made >= 0;
  return made;
}

// True when the path names the file `locked` describes.
bool stillInPlace(int directory, const std::string& name, const struct stat& locked) {
  struct stat named {};
  return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

wxString foreignFileError(const wxString& path, uid_t owner) {
  return wxString::Format("Refusing %s: it belongs to %s", path, userDescription(owner));
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Outcome InstanceLock::take(const wxString& path, wxString& error) {
  release();
  heldBy.reset();
  const std::string file(path.utf8_str().data());
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  name = slash == std::string::npos ? file : file.substr(slash + 1);

  wxString refusal;
  directory = openSocketDirectory(folder, refusal);
  if (directory < 0) {
    error = wxString::Format("Cannot use the directory of %s: %s", path, refusal);
    return Outcome::Failed;
  }
  for (int tries = 0; tries < kAttempts; ++tries) {
    switch (attempt(path, error)) {
      case Attempt::Taken:
        return Outcome::Taken;
      case Attempt::HeldElsewhere:
        release();
        return Outcome::HeldElsewhere;
      case Attempt::Failed:
        release();
        return Outcome::Failed;
      case Attempt::Again:
        break;
    }
  }
  release();
  error = wxString::Format("Cannot lock %s: it was replaced %d times while being locked", path,
                           kAttempts);
  return Outcome::Failed;
}

InstanceLock::Attempt InstanceLock::attempt(const wxString& path, wxString& error) {
  bool created = false;
  UniqueDescriptor file(openLockFile(directory, name, created));
  if (file.get() < 0) {
    if (errno == EEXIST) return Attempt::Again;
    const int reason = errno;
    struct stat found {};
    if (reason == EACCES && ::fstatat(directory, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        found.st_uid != ::geteuid()) {
      error = foreignFileError(path, found.st_uid);
      return Attempt::Failed;
    }
    errno = reason;
    error = systemError("Cannot open %s: %s", path);
    return Attempt::Failed;
  }
  struct stat found {};
  if (::fstat(file.get(), &found) != 0) {
    error = systemError("Cannot inspect %s: %s", path);
    return Attempt::Failed;
  }
  if (!S_ISREG(found.st_mode)) {
    error = wxString::Format("Refusing %s: it is not a regular file", path);
    return Attempt::Failed;
  }
  const uid_t self = ::geteuid();
  if (found.st_uid != self && self != 0) {
    error = foreignFileError(path, found.st_uid);
    return Attempt::Failed;
  }
  // A file made here gets its mode whatever the file-creation mask took away; nobody but
  // this user could open it meanwhile.
  if (created && ::fchmod(file.get(), kLockFileMode) != 0) {
    error = systemError("Cannot set the mode of %s: %s", path);
    return Attempt::Failed;
  }
  const bool othersCouldOpen = (found.st_mode & 077) != 0;
  // Never a file that has another name too: whatever happens to the lock file must not
  // reach a file elsewhere.
  const bool usable = found.st_uid == self && found.st_nlink == 1 &&
                      (created || (found.st_mode & 07777) == kLockFileMode);

  beforeLocking();
  int locked = -1;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno != EWOULDBLOCK) {
    error = systemError("Cannot lock %s: %s", path);
    return Attempt::Failed;
  }
  // A lock granted or refused on a file that is gone from the path (its engine ended and
  // removed it, or a taker replaced it) says nothing about the file now in place.
  if (!stillInPlace(directory, name, found)) return Attempt::Again;
  if (locked != 0) {
    if (!othersCouldOpen) heldBy = found.st_uid;
    return Attempt::HeldElsewhere;
  }
  if (!usable) {
    // Held here, it can be removed safely; the next attempt makes this user's own.
    if (::unlinkat(directory, name.c_str(), 0) != 0) {
      error = systemError("Cannot replace %s: %s", path);
      return Attempt::Failed;
    }
    return Attempt::Again;
  }
  descriptor = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) {
    error = systemError("Cannot keep %s open: %s", path);
    return Attempt::Failed;
  }
  return Attempt::Taken;
}

void InstanceLock::release() {
  if (descriptor >= 0) {
    struct stat held {};
    // A file put in place by someone else is theirs. A removal that fails leaves the file
    // to the next taker, who finds it unlocked.
    if (::fstat(descriptor, &held) == 0 && stillInPlace(directory, name, held)) {
      ::unlinkat(directory, name.c_str(), 0);
    }
    ::close(descriptor);
    descriptor = -1;
  }
  if (directory >= 0) ::close(directory);
  directory = -1;
}
