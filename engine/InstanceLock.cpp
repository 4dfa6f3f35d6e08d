/*
 * Holds an exclusive flock on one file through an open descriptor. `take` opens the prepared
 * directory first and the file relative to it, then asks for the lock without waiting. The
 * descriptor is kept only on success, and the destructor closes it to give up the lock.
 */
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/UniqueDescriptor.h"
#include "ipc/SocketDirectory.h"

namespace {

wxString systemError(const char* format, const wxString& path) {
  return wxString::Format(format, path, std::strerror(errno));
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (descriptor >= 0) ::close(descriptor);
}

InstanceLock::Outcome InstanceLock::take(const wxString& path, wxString& error) {
  const std::string file(path.utf8_str().data());
  const std::size_t slash = file.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);

  wxString refusal;
  const UniqueDescriptor folder(openSocketDirectory(directory, refusal));
  if (folder.get() < 0) {
    error = wxString::Format("Cannot use the directory of %s: %s", path, refusal);
    return Outcome::Failed;
  }
  // Read access is enough for flock, so another user's engine can still see the lock held.
  const int opened =
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (opened < 0) {
    error = systemError("Cannot open %s: %s", path);
    return Outcome::Failed;
  }
  int locked = -1;
  // A signal can interrupt the call; only that failure is tried again.
  do {
    locked = ::flock(opened, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // close may overwrite errno, which systemError reads, so the reason is saved and put back.
    const int reason = errno;
    ::close(opened);
    if (reason == EWOULDBLOCK) return Outcome::HeldElsewhere;
    errno = reason;
    error = systemError("Cannot lock %s: %s", path);
    return Outcome::Failed;
  }
  // An earlier lock is let go only once the new one is held, so a failed take leaves it in place.
  if (descriptor >= 0) ::close(descriptor);
  descriptor = opened;
  return Outcome::Taken;
}
