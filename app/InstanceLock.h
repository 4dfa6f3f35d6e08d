#pragma once
#include <sys/types.h>
#include <wx/string.h>

#include <optional>
#include <string>

// The one-engine rule: an engine holds an exclusive lock on one fixed file for as long as
// it runs, and takes it before it touches the command socket or the kernel's controller.
//
// Only someone who may run the engine can hold the lock: taking it needs the file open for
// writing, and a file is used only as its owner made it, with mode 0600, so only that user
// and root can. Any other file found in place (another user's, one whose mode let others
// open it, one with a second name) is never used, nor its owner or mode changed: once its
// lock is taken its name is removed and a new file made, so that a descriptor someone
// opened on it earlier locks nothing in place.
//
// An orderly end removes the file while it still holds the lock and only then lets go
// (release), so that the next engine, of whichever user, makes its own. That is safe
// because every taker, once its lock is granted, checks that the path still names the file
// it locked, and starts over when not (a bounded number of times): a lock on a file that
// is no longer in place counts for nothing. A crashed engine leaves its file; its user, or
// root, takes the place again.
//
// Main thread.
class InstanceLock {
 public:
  enum class Outcome { Taken, HeldElsewhere, Failed };

  InstanceLock() = default;
  virtual ~InstanceLock();  // release()
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on `path` without waiting (first letting go of one held). Its directory
  // is prepared as the command socket's (openSocketDirectory), so that every user's engine
  // and client can use it. Failed sets `error`: a symbolic link or anything but a regular
  // file in place of the file; for a user other than root, a file of another user (the
  // error names the owner); a path that kept changing under the taker.
  Outcome take(const wxString& path, wxString& error);

  // After HeldElsewhere: the user whose engine holds the lock, the file's owner; nothing
  // when the file's mode let other users open it, so that anyone may be holding it.
  std::optional<uid_t> holder() const { return heldBy; }

  // The orderly end's last step: removes the file, when the path still names it, and then
  // lets go of the lock. Nothing when none is held.
  void release();

 protected:
  // Runs between opening the file and locking it, on every attempt: tests play a rival
  // taker here.
  virtual void beforeLocking() {}

 private:
  enum class Attempt { Taken, HeldElsewhere, Failed, Again };

  Attempt attempt(const wxString& path, wxString& error);

  int directory = -1;
  int descriptor = -1;
  std::string name;
  std::optional<uid_t> heldBy;
};
