#pragma once
#include <wx/string.h>

// The one-engine rule: an engine holds an exclusive lock on one fixed file for as long as
// it runs, and takes it before it touches the command socket or the kernel's controller.
// The file stays when the engine ends (removing it would let a second engine lock a new
// file while a third still holds the old one); the kernel drops the lock with the process.
// Main thread.
class InstanceLock {
 public:
  enum class Outcome { Taken, HeldElsewhere, Failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on `path` without waiting. Its directory is prepared as the command
  // socket's (openSocketDirectory), so that every user's engine and client can use it. A
  // symbolic link in place of the file is refused. Failed sets `error`.
  Outcome take(const wxString& path, wxString& error);

 private:
  int descriptor = -1;
};
