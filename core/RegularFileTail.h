#pragma once
// Reading a file that someone else may have put in place: the settings directory of the
// person a sudo process works for, whose owner can swap any entry for a link, a named pipe
// or a huge file between two of root's steps. The file is opened relative to its
// directory's descriptor without following a link in its place and without waiting (a pipe
// with no writer would block the opening and every read after it), only a regular file is
// read, and never more than a bound, from the end: the newest part of a log is what counts.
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
    // Any other failure to open or read; `error` holds the errno.
    Failed,
  };

  Outcome outcome = Outcome::Failed;
  int error = 0;
  // The last bytes of the file, at most the bound.
  std::string bytes;
  // True when the bytes begin after the file's start: the bound cut its head off.
  bool cut = false;

  bool read() const { return outcome == Outcome::Read; }
  // Why nothing was read, for a log record ("it is a symbolic link", ...).
  wxString reason() const;
};

// Opens the directory at `path` without following a link in its own place
// (O_DIRECTORY|O_NOFOLLOW; the components above it are followed). -1 with errno set.
int openDirectoryNoFollow(const wxString& path);

// Opens `name` in the directory descriptor for reading, without following a link and
// without blocking, and keeps it only when it is a regular file. -1 with the outcome set.
int openRegularFileAt(int directory, const std::string& name, RegularFileTail::Outcome& outcome,
                      int& error);

// The last maxBytes of the open file (all of it when no longer), read with pread from the
// size fstat gives, so the descriptor's own offset stays as it was (a log still appending
// through it is not disturbed). A file that grows meanwhile gives no more than asked.
RegularFileTail readTailOf(int descriptor, std::size_t maxBytes);

// openRegularFileAt then readTailOf.
RegularFileTail readRegularFileTailAt(int directory, const std::string& name, std::size_t maxBytes);

// The same for a path: its directory opened as openDirectoryNoFollow does, then the file in
// it. A path without "/" names a file of the working directory.
RegularFileTail readRegularFileTail(const wxString& path, std::size_t maxBytes);
