#include "RegularFileTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "UniqueDescriptor.h"

namespace {

// After a failed open: a link or something other than what was asked for stands under the
// name, or the failure is the system's own.
RegularFileTail::Outcome classifyFailure(int directory, const char* name, int error) {
  if (error == ENOENT) return RegularFileTail::Outcome::Missing;
  struct stat status {};
  if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) return RegularFileTail::Outcome::Link;
    if (!S_ISREG(status.st_mode)) return RegularFileTail::Outcome::NotRegular;
  }
  return RegularFileTail::Outcome::Failed;
}

RegularFileTail failed(RegularFileTail::Outcome outcome, int error) {
  RegularFileTail tail;
  tail.outcome = outcome;
  tail.error = error;
  return tail;
}

}  // namespace

wxString RegularFileTail::reason() const {
  switch (outcome) {
    case Outcome::Read:
      return wxString();
    case Outcome::Missing:
      return "it does not exist";
    case Outcome::Link:
      return "it is a symbolic link";
    case Outcome::NotRegular:
      return "it is not a regular file";
    case Outcome::Failed:
      break;
  }
  return wxString(std::strerror(error));
}

int openDirectoryNoFollow(const wxString& path) {
  // Converted through the file-name converter itself: the string's own fn_str() keeps its
  // result in a cache inside the string, and callers on two threads may share one path.
  const wxCharBuffer encoded = wxConvFile.cWC2MB(path.wc_str());
  if (!path.empty() && encoded.length() == 0) {
    errno = EILSEQ;
    return -1;
  }
  return ::open(path.empty() ? "." : encoded.data(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openRegularFileAt(int directory, const std::string& name, RegularFileTail::Outcome& outcome,
                      int& error) {
  const int descriptor =
      ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    error = errno;
    outcome = classifyFailure(directory, name.c_str(), error);
    return -1;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = errno;
    outcome = RegularFileTail::Outcome::NotRegular;
    ::close(descriptor);
    return -1;
  }
  outcome = RegularFileTail::Outcome::Read;
  error = 0;
  return descriptor;
}

RegularFileTail readTailOf(int descriptor, std::size_t maxBytes) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return failed(RegularFileTail::Outcome::Failed, errno);
  if (!S_ISREG(status.st_mode)) return failed(RegularFileTail::Outcome::NotRegular, 0);
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  RegularFileTail tail;
  tail.cut = size > maxBytes;
  const std::size_t wanted = tail.cut ? maxBytes : static_cast<std::size_t>(size);
  const std::uint64_t start = size - wanted;
  tail.bytes.resize(wanted);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t count =
        pread(descriptor, &tail.bytes[got], wanted - got, static_cast<off_t>(start + got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed(RegularFileTail::Outcome::Failed, errno);
    if (count == 0) break;  // cut short meanwhile
    got += static_cast<std::size_t>(count);
  }
  tail.bytes.resize(got);
  tail.outcome = RegularFileTail::Outcome::Read;
  return tail;
}

RegularFileTail readRegularFileTailAt(int directory, const std::string& name,
                                      std::size_t maxBytes) {
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  const UniqueDescriptor file(openRegularFileAt(directory, name, outcome, error));
  if (file.get() < 0) return failed(outcome, error);
  return readTailOf(file.get(), maxBytes);
}

RegularFileTail readRegularFileTail(const wxString& path, std::size_t maxBytes) {
  const bool inFolder = path.Contains("/");
  const wxString folder = !inFolder                      ? wxString(".")
                          : path.BeforeLast('/').empty() ? wxString("/")
                                                         : path.BeforeLast('/');
  // The converted bytes live in the string they came from.
  const wxString fileName = path.AfterLast('/');
  const wxScopedCharBuffer name = fileName.fn_str();
  if (name.length() == 0) return failed(RegularFileTail::Outcome::Failed, EINVAL);
  const UniqueDescriptor directory(openDirectoryNoFollow(folder));
  if (directory.get() < 0) {
    const int error = errno;
    const RegularFileTail::Outcome outcome = classifyFailure(AT_FDCWD, folder.fn_str(), error);
    // With a file in the folder's place, the file named cannot exist either.
    const bool noFolder = error == ENOTDIR && outcome != RegularFileTail::Outcome::Link;
    return failed(noFolder ? RegularFileTail::Outcome::Missing : outcome, error);
  }
  return readRegularFileTailAt(directory.get(), std::string(name.data(), name.length()), maxBytes);
}
