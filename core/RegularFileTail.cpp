/*
 * Reads the bounded tail, or the bounded whole, of a regular file reached through a descriptor of
 * its folder. A path is split into folder and name, the folder is opened, the name is opened
 * relative to it, and type and size are then taken from the open file. Failures travel as an
 * outcome and an errno through reference parameters until notRead packs them into a result.
 * readRegularFileTail refuses a link as the file or its folder, while the whole-file readers take
 * the caller's link policy.
 */
#include "RegularFileTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SudoCaller.h"
#include "UniqueDescriptor.h"

namespace {

// After a failed open: a link (when links are refused) or something other than what was
// asked for stands under the name, or the failure is the system's own.
RegularFileTail::Outcome classifyFailure(int directory, const char* name, int error,
                                         LinkInPlace links) {
  if (error == ENOENT) return RegularFileTail::Outcome::Missing;
  struct stat status {};
  // The status call treats a link as the failed open did; under Follow it reports the target, so
  // Link can only result under Refuse.
  const int follow = links == LinkInPlace::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(directory, name, &status, follow) == 0) {
    if (S_ISLNK(status.st_mode)) return RegularFileTail::Outcome::Link;
    if (!S_ISREG(status.st_mode)) return RegularFileTail::Outcome::NotRegular;
  }
  return RegularFileTail::Outcome::Failed;
}

RegularFileTail tooLarge(std::size_t limit) {
  RegularFileTail tail = RegularFileTail::notRead(RegularFileTail::Outcome::TooLarge, 0);
  tail.limit = limit;
  return tail;
}

int openDirectory(const wxString& path, LinkInPlace links) {
  // Converted through the file-name converter itself: the string's own fn_str() keeps its
  // result in a cache inside the string, and callers on two threads may share one path.
  const wxCharBuffer encoded = wxConvFile.cWC2MB(path.wc_str());
  // A path that is not empty but converts to nothing cannot be expressed in the file-name
  // encoding. It fails here with its own errno, as there is no name to hand to open.
  if (!path.empty() && encoded.length() == 0) {
    errno = EILSEQ;
    return -1;
  }
  const int follow = links == LinkInPlace::Follow ? 0 : O_NOFOLLOW;
  return ::open(path.empty() ? "." : encoded.data(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC);
}

// `read` (folder descriptor, name) run on the folder of the file at `path`.
template <typename Read>
RegularFileTail readInFolderOf(const wxString& path, LinkInPlace links, Read read) {
  std::string name;
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  const UniqueDescriptor directory(openFolderOfFile(path, links, name, outcome, error));
  if (directory.get() < 0) return RegularFileTail::notRead(outcome, error);
  return read(directory.get(), name);
}

}  // namespace

RegularFileTail RegularFileTail::notRead(Outcome outcome, int error) {
  RegularFileTail tail;
  tail.outcome = outcome;
  tail.error = error;
  return tail;
}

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
    case Outcome::TooLarge:
      return wxString::Format("it is larger than %zu bytes", limit);
    // Failed alone leaves the switch, since it is the outcome explained by the stored errno.
    case Outcome::Failed:
      break;
  }
  return wxString(std::strerror(error));
}

LinkInPlace linkPolicyForSettings() {
  return sudoId("SUDO_UID") ? LinkInPlace::Refuse : LinkInPlace::Follow;
}

int openDirectoryNoFollow(const wxString& path) { return openDirectory(path, LinkInPlace::Refuse); }

int openRegularFileAt(int directory, const std::string& name, RegularFileTail::Outcome& outcome,
                      int& error, LinkInPlace links) {
  const int follow = links == LinkInPlace::Follow ? 0 : O_NOFOLLOW;
  const int descriptor =
      ::openat(directory, name.c_str(), O_RDONLY | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    error = errno;
    // This looks the name up again after the failure, so a swap in between can change the reported
    // outcome but never what gets opened.
    outcome = classifyFailure(directory, name.c_str(), error, links);
    return -1;
  }
  struct stat status {};
  // The type is checked on the open descriptor rather than on the name, so replacing the directory
  // entry after the open cannot change what was checked. On success the caller owns the
  // descriptor.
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
  if (fstat(descriptor, &status) != 0)
    return RegularFileTail::notRead(RegularFileTail::Outcome::Failed, errno);
  if (!S_ISREG(status.st_mode))
    return RegularFileTail::notRead(RegularFileTail::Outcome::NotRegular, 0);
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  RegularFileTail tail;
  // With maxBytes 300, a file of 1000 bytes is cut and read from offset 700, while one of 200
  // bytes is read whole from offset 0. A file of exactly 300 bytes is not cut.
  tail.cut = size > maxBytes;
  const std::size_t wanted = tail.cut ? maxBytes : static_cast<std::size_t>(size);
  const std::uint64_t start = size - wanted;
  tail.bytes.resize(wanted);
  std::size_t got = 0;
  // One pread may give fewer bytes than asked, so the loop continues from what it has; an
  // interrupted call is repeated.
  while (got < wanted) {
    const ssize_t count =
        pread(descriptor, &tail.bytes[got], wanted - got, static_cast<off_t>(start + got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return RegularFileTail::notRead(RegularFileTail::Outcome::Failed, errno);
    if (count == 0) break;  // cut short meanwhile
    got += static_cast<std::size_t>(count);
  }
  // Drops the zero bytes left by the earlier resize when the file shrank before all of it was
  // read.
  tail.bytes.resize(got);
  tail.outcome = RegularFileTail::Outcome::Read;
  return tail;
}

int openFolderOfFile(const wxString& path, LinkInPlace links, std::string& name,
                     RegularFileTail::Outcome& outcome, int& error) {
  // BeforeLast gives an empty string both for a bare name and for a file directly under the root,
  // so this test tells them apart: "a.log" gives ".", "/a.log" gives "/" and "logs/a.log" gives
  // "logs".
  const bool inFolder = path.Contains("/");
  const wxString folder = !inFolder                      ? wxString(".")
                          : path.BeforeLast('/').empty() ? wxString("/")
                                                         : path.BeforeLast('/');
  // The converted bytes live in the string they came from.
  const wxString fileName = path.AfterLast('/');
  const wxScopedCharBuffer encoded = fileName.fn_str();
  // The name is empty when the path is empty or ends in "/", and also when it cannot be converted.
  if (encoded.length() == 0) {
    outcome = RegularFileTail::Outcome::Failed;
    error = EINVAL;
    return -1;
  }
  name.assign(encoded.data(), encoded.length());
  const int directory = openDirectory(folder, links);
  if (directory >= 0) return directory;
  // Saved before classifyFailure, whose own status call may overwrite errno.
  error = errno;
  outcome = classifyFailure(AT_FDCWD, folder.fn_str(), error, links);
  // With a file in the folder's place, the file named cannot exist either.
  if (error == ENOTDIR && outcome != RegularFileTail::Outcome::Link) {
    outcome = RegularFileTail::Outcome::Missing;
  }
  return -1;
}

int openRegularFile(const wxString& path, RegularFileTail::Outcome& outcome, int& error) {
  std::string name;
  const UniqueDescriptor folder(openFolderOfFile(path, LinkInPlace::Refuse, name, outcome, error));
  // When the folder fails, outcome and error keep what openFolderOfFile set. An opened file does
  // not depend on the folder's descriptor, which is needed only for this call.
  return folder.get() < 0 ? -1 : openRegularFileAt(folder.get(), name, outcome, error);
}

RegularFileTail readRegularFileTail(const wxString& path, std::size_t maxBytes) {
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  const UniqueDescriptor file(openRegularFile(path, outcome, error));
  if (file.get() < 0) return RegularFileTail::notRead(outcome, error);
  return readTailOf(file.get(), maxBytes);
}

RegularFileTail readWholeRegularFileAt(int directory, const std::string& name, std::size_t maxBytes,
                                       LinkInPlace links) {
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  const UniqueDescriptor file(openRegularFileAt(directory, name, outcome, error, links));
  if (file.get() < 0) return RegularFileTail::notRead(outcome, error);
  // Measured before reading, so that a huge file costs nothing; a file that grew past the
  // bound meanwhile comes back cut.
  struct stat status {};
  // A failed fstat is not reported here, because readTailOf makes the same call and returns the
  // error.
  if (fstat(file.get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    return tooLarge(maxBytes);
  }
  RegularFileTail whole = readTailOf(file.get(), maxBytes);
  return whole.cut ? tooLarge(maxBytes) : whole;
}

RegularFileTail readWholeRegularFile(const wxString& path, std::size_t maxBytes,
                                     LinkInPlace links) {
  // The one link policy governs both steps: opening the folder, and opening the file inside it.
  return readInFolderOf(path, links, [maxBytes, links](int folder, const std::string& name) {
    return readWholeRegularFileAt(folder, name, maxBytes, links);
  });
}
