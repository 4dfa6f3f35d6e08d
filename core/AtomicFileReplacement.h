#pragma once
// Replaces one file whole, so that a reader or a crash meets the old file or the new one,
// never neither of them nor a part of the new one: the content goes to an exclusive
// temporary file beside the target, is synced, and is renamed over the target in one step;
// then the directory is synced, so that the rename itself survives a power loss. The old
// file is never removed first.
//
// Every step goes through descriptors, so that a link planted in the directory (the home of
// the person a sudo process writes for) redirects none of them: the directory is opened
// without following a link in its place, the temporary file is made there with
// O_CREAT|O_EXCL|O_NOFOLLOW, its mode is set with fchmod to the fixed mode given (never
// copied from another file), under sudo it goes to the invoking user with fchown when the
// directory opened lies in that person's home (see invokingUserOwningFolder), and the rename
// is relative to the directory.
//
// One thread at a time per object.
#include <sys/types.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

#include "UniqueDescriptor.h"

class AtomicFileReplacement {
 public:
  // Opens the target's directory and makes the temporary file. When either fails, ready()
  // is false and error() says why; nothing was made.
  AtomicFileReplacement(const wxString& targetPath, mode_t mode);
  // The same for the file `fileName` of a directory the caller has opened already (its
  // descriptor is duplicated, not taken over); targetPath names the file in messages.
  AtomicFileReplacement(int directoryDescriptor, const std::string& fileName,
                        const wxString& targetPath, mode_t mode);
  // Removes the temporary file unless commit() put it in place.
  ~AtomicFileReplacement();
  AtomicFileReplacement(const AtomicFileReplacement&) = delete;
  AtomicFileReplacement& operator=(const AtomicFileReplacement&) = delete;

  bool ready() const { return file.get() >= 0; }
  // The temporary file, open for writing (and reading) at offset 0; -1 unless ready.
  int descriptor() const { return file.get(); }
  // Appends the bytes; false (error() set) on a failed or short write.
  bool write(const void* bytes, std::size_t length);
  // Syncs the file, renames it over the target and syncs the directory. False, with error()
  // set and the target as it was, when any step before the rename fails.
  bool commit();
  // As commit(), but the file takes the target's name only while nothing has it (a hard link,
  // then the temporary name is removed): of two writers at once the first wins and the other
  // leaves the winner's file as it is. False with error() set, and `present` set when the
  // target was there, when the file was not put in place.
  bool commitUnlessPresent(bool& present);
  // What failed, with the path and the system's reason; empty while nothing failed.
  const wxString& error() const { return failure; }
  // Whether the file took the target's place, which a failed sync of the directory after it
  // does not undo.
  bool placed() const { return committed; }

 private:
  enum class Placement { Replace, UnlessPresent };

  bool fail(const wxString& what);
  void makeTemporaryFile(mode_t mode);
  bool putInPlace(Placement placement);

  wxString target;
  wxString failure;
  // Before the descriptors: the directory's opening fills it in.
  std::string name;
  std::string temporaryName;
  UniqueDescriptor directory;
  UniqueDescriptor file;
  bool committed = false;
  bool targetPresent = false;
};

// Removes the file through its directory's descriptor (the directory opened as above) and
// syncs the directory. A file already missing, or whose directory is, counts as removed.
// False with `error` set.
bool removeFileThroughDirectory(const wxString& path, wxString& error);
