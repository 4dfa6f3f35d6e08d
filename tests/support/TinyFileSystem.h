#pragma once
// A file system of a few pages mounted on a fresh directory, gone with the object, for a test
// that fills it up or makes it read-only. Only in a private mount namespace
// (in_private_tmp.sh), as root.
#include <sys/mount.h>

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

  TempDir directory;
  bool mounted = false;
};
