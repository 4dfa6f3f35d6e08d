#include "AtomicFileReplacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "FileOwnership.h"
#include "Utf8Text.h"

namespace {

constexpr int kNameAttempts = 100;

// Six characters that spare retries when two writers meet; a name someone guessed and
// planted something under is refused by O_EXCL|O_NOFOLLOW and only costs another try.
std::string randomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    const unsigned value = counter++ ^ static_cast<unsigned>(getpid());
    std::memcpy(bytes, &value, sizeof value);
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return suffix;
}

// Opens the directory that holds the file at `path` without following a link in its place,
// and gives the file's name in it. -1 with errno set when the path names no file.
int openDirectoryOf(const wxString& path, std::string& name) {
  // Such a path has no file-system form: its encoding would be empty.
  if (!isUnicodeText(path)) {
    errno = EINVAL;
    return -1;
  }
  const wxScopedCharBuffer encoded = path.fn_str();
  const std::string text(encoded.data(), encoded.length());
  const std::size_t slash = text.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
  name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

wxString systemError(const wxString& what) { return what + ": " + wxString(std::strerror(errno)); }

}  // namespace

bool removeFileThroughDirectory(const wxString& path, wxString& error) {
  std::string name;
  const UniqueDescriptor directory(openDirectoryOf(path, name));
  if (directory.get() < 0) {
    // No folder, no file in it.
    if (errno == ENOENT) return true;
    error = systemError("Cannot open the directory of " + path);
    return false;
  }
  if (unlinkat(directory.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    error = systemError("Cannot remove " + path);
    return false;
  }
  if (fsync(directory.get()) != 0) {
    error = systemError("Cannot sync the directory of " + path);
    return false;
  }
  return true;
}

AtomicFileReplacement::AtomicFileReplacement(const wxString& targetPath, mode_t mode)
    : target(targetPath), directory(openDirectoryOf(targetPath, name)), file(-1) {
  makeTemporaryFile(mode);
}

AtomicFileReplacement::AtomicFileReplacement(int directoryDescriptor, const std::string& fileName,
                                             const wxString& targetPath, mode_t mode)
    : target(targetPath),
      name(fileName),
      directory(fcntl(directoryDescriptor, F_DUPFD_CLOEXEC, 0)),
      file(-1) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    directory.reset(-1);
    errno = EINVAL;
  }
  makeTemporaryFile(mode);
}

void AtomicFileReplacement::makeTemporaryFile(mode_t mode) {
  const wxString& targetPath = target;
  if (directory.get() < 0) {
    fail("Cannot open the directory of " + targetPath);
    return;
  }
  // Hidden and with its own ending, so that no listing of the target's kind ever shows it.
  for (int attempt = 0; attempt < kNameAttempts && file.get() < 0; ++attempt) {
    temporaryName = "." + name + "." + randomSuffix() + ".tmp";
    file.reset(::openat(directory.get(), temporaryName.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.get() < 0 && errno != EEXIST) break;
  }
  if (file.get() < 0) {
    temporaryName.clear();
    fail("Cannot create a file beside " + targetPath);
    return;
  }
  // The folder as it was opened decides, never the path's text.
  const std::optional<FileOwner> owner = invokingUserOwningFolder(directory.get());
  if (fchmod(file.get(), mode) != 0 ||
      (owner && fchown(file.get(), owner->user, owner->group) != 0)) {
    fail("Cannot set the owner and mode of a file beside " + targetPath);
    file.reset(-1);
    unlinkat(directory.get(), temporaryName.c_str(), 0);
  }
}

AtomicFileReplacement::~AtomicFileReplacement() {
  if (!committed && !temporaryName.empty() && directory.get() >= 0) {
    unlinkat(directory.get(), temporaryName.c_str(), 0);
  }
}

bool AtomicFileReplacement::fail(const wxString& what) {
  if (failure.empty()) failure = systemError(what);
  return false;
}

bool AtomicFileReplacement::write(const void* bytes, std::size_t length) {
  if (!ready()) return false;
  const auto* cursor = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = ::write(file.get(), cursor, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return fail("Cannot write a file beside " + target);
    }
    cursor += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool AtomicFileReplacement::commit() { return putInPlace(Placement::Replace); }

bool AtomicFileReplacement::commitUnlessPresent(bool& present) {
  const bool placed = putInPlace(Placement::UnlessPresent);
  present = targetPresent;
  return placed;
}

bool AtomicFileReplacement::putInPlace(Placement placement) {
  if (!ready() || committed || !failure.empty()) return false;
  if (fsync(file.get()) != 0) return fail("Cannot sync a file beside " + target);
  // Someone who may write in the directory could have put something else under the
  // temporary name; that must not become the target in place of what was written.
  struct stat written {};
  struct stat named {};
  const bool stillOurs =
      fstat(file.get(), &written) == 0 &&
      fstatat(directory.get(), temporaryName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      written.st_dev == named.st_dev && written.st_ino == named.st_ino;
  if (!stillOurs) {
    failure = "Another file took the place of the one written beside " + target;
    return false;
  }
  if (placement == Placement::Replace) {
    if (renameat(directory.get(), temporaryName.c_str(), directory.get(), name.c_str()) != 0) {
      return fail("Cannot rename a file over " + target);
    }
  } else {
    // A new name fails when it is taken, where a rename would replace what has it.
    if (linkat(directory.get(), temporaryName.c_str(), directory.get(), name.c_str(), 0) != 0) {
      targetPresent = errno == EEXIST;
      return fail("Cannot link a file to " + target);
    }
    unlinkat(directory.get(), temporaryName.c_str(), 0);
  }
  committed = true;
  if (fsync(directory.get()) != 0) return fail("Cannot sync the directory of " + target);
  return true;
}
