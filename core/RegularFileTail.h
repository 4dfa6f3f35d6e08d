#pragma once
// Reading a file that someone else may have put in place: the settings directory of the
// person a sudo process works for, whose owner can swap any entry for a link, a named pipe
// or a huge file between two of root's steps. The file is opened relative to its
// directory's descriptor without following a link in its place and without waiting (a pipe
// with no writer would block the opening and every read after it), only a regular file is
// read, and never more than a bound, from the end: the newest part of a log is what counts.
// A file that must be read whole (the settings, a certificate) is refused instead when it
// is larger than its bound.
//
// Any thread; no shared state.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct RegularFileTail {
  enum class Outcome {
    Read,
    // Nothing under the name (or a directory on its way is missing).
    Missing,
    // A symbolic link in place of the file or of its directory.
    Link,
    // A named pipe, a device, a socket or a directory.
    NotRegular,
    // Larger than the bound of a whole read (`limit`); nothing was read.
    TooLarge,
    // Any other failure to open or read; `error` holds the errno.
    Failed,
  };

  Outcome outcome = Outcome::Failed;
  int error = 0;
  // The last bytes of the file, at most the bound.
  std::string bytes;
  // True when the bytes begin after the file's start: the bound cut its head off.
  bool cut = false;
  // The bound a TooLarge file exceeded.
  std::size_t limit = 0;

  // Nothing read, for that outcome and errno.
  static RegularFileTail notRead(Outcome outcome, int error);

  bool read() const { return outcome == Outcome::Read; }
  // Why nothing was read, for a log record ("it is a symbolic link", ...).
  wxString reason() const;
};

// Whether a link in the place of the file (or of the folder that holds it) is followed.
// Never in a home that a sudo process reads for the person who ran it; a person's own link
// in their own settings may lead anywhere that person can read.
enum class LinkInPlace { Refuse, Follow };

// For the settings folder's own files (the settings, the client certificate): Refuse when a
// sudo caller is involved (SUDO_UID names one, see sudoId), Follow otherwise. Any thread
// (reads the environment only).
LinkInPlace linkPolicyForSettings();

// Opens the directory at `path` without following a link in its own place
// (O_DIRECTORY|O_NOFOLLOW; the components above it are followed). -1 with errno set.
int openDirectoryNoFollow(const wxString& path);

// Opens `name` in the directory descriptor for reading, without following a link (unless
// told to) and without blocking, and keeps it only when it is a regular file. -1 with the
// outcome set.
int openRegularFileAt(int directory, const std::string& name, RegularFileTail::Outcome& outcome,
                      int& error, LinkInPlace links = LinkInPlace::Refuse);

// The folder that holds the file at `path` (the working directory for a name without "/"),
// opened as openDirectoryNoFollow does or, with LinkInPlace::Follow, through a link, and the
// file's name in it. -1 with the outcome set: Missing when there is no such folder (or a file
// stands in its place).
int openFolderOfFile(const wxString& path, LinkInPlace links, std::string& name,
                     RegularFileTail::Outcome& outcome, int& error);

// The last maxBytes of the open file (all of it when no longer), read with pread from the
// size fstat gives, so the descriptor's own offset stays as it was (a log still appending
// through it is not disturbed). A file that grows meanwhile gives no more than asked.
RegularFileTail readTailOf(int descriptor, std::size_t maxBytes);

// The file at `path` opened as openRegularFileAt does, in its directory opened as
// openDirectoryNoFollow does. A path without "/" names a file of the working directory. -1
// with the outcome set.
int openRegularFile(const wxString& path, RegularFileTail::Outcome& outcome, int& error);

// openRegularFile then readTailOf.
RegularFileTail readRegularFileTail(const wxString& path, std::size_t maxBytes);

// The whole file, opened as openRegularFileAt does; TooLarge, unread, when it holds more than
// maxBytes (also when it grew past them while being read).
RegularFileTail readWholeRegularFileAt(int directory, const std::string& name, std::size_t maxBytes,
                                       LinkInPlace links);

// The same for a path, its folder opened as openFolderOfFile does.
RegularFileTail readWholeRegularFile(const wxString& path, std::size_t maxBytes, LinkInPlace links);
