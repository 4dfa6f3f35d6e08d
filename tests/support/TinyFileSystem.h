#pragma once
// A file system of a few pages mounted on a fresh directory, gone with the object, for a test
// that fills it up or makes it read-only. Only in a private mount namespace
// (in_private_tmp.sh), as root.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "testbed/support/TempDir.h"

class TinyFileSystem {
 public:
  TinyFileSystem() {
    mounted = mount("tmpfs", directory.path().fn_str(), "tmpfs", 0, "size=16k,mode=0755") == 0;
  }
  ~TinyFileSystem() {
    if (mounted) umount2(directory.path().fn_str(), MNT_DETACH);
  }
  TinyFileSystem(const TinyFileSystem&) = delete;
  TinyFileSystem& operator=(const TinyFileSystem&) = delete;

  // Nothing in it can be made, changed or removed while it is read-only.
  bool setReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return mount("tmpfs", directory.path().fn_str(), "tmpfs", flags, "size=16k,mode=0755") == 0;
  }

  // Takes every page left with a file of its own: a write of anything more fails for want of
  // space until makeRoom.
  void fillUp() const {
    const int file = open(fillerPath().fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return;
    const std::string block(4096, 'x');
    // Bounded by far more than the few pages there are.
    for (int i = 0; i < 256 && write(file, block.data(), block.size()) > 0; ++i) {
    }
    close(file);
  }
  bool makeRoom() const { return unlink(fillerPath().fn_str()) == 0; }

  TempDir directory;
  bool mounted = false;

 private:
  wxString fillerPath() const { return directory.file("filler"); }
};
