#pragma once
// The controller directory as a FUSE filesystem (low-level API): nports, status[.N], attach
// and detach, served by a VhciFileHandler. Every file is direct_io, so each read and write
// reaches the handler as the writer made it, and a write's error is the writer's errno.
//
// One thread serves the requests; stop() ends it within one poll and unmounts lazily, so
// neither waits for the kernel's other users of the mount. Not thread-safe itself: mount and
// stop from the owner's thread.
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "testbed/hubsim/SimFd.h"
#include "testbed/vhcisim/VhciFileHandler.h"

struct fuse_session;

class VhciFilesystem {
 public:
  // attach and detach get controlGroup and controlMode; the others root:root 0444.
  VhciFilesystem(VhciFileHandler& handler, gid_t controlGroup, mode_t controlMode);
  ~VhciFilesystem();
  VhciFilesystem(const VhciFilesystem&) = delete;
  VhciFilesystem& operator=(const VhciFilesystem&) = delete;

  bool mount(const std::string& directory, std::string& error);
  void stop();

  // Used by the FUSE callbacks.
  struct Node {
    VhciFile file;
    unsigned index;
  };
  VhciFileHandler& handler;
  const gid_t controlGroup;
  const mode_t controlMode;
  const timespec created;  // every file's times, as sysfs keeps them from its start

 private:
  void serve();

  fuse_session* session = nullptr;
  SimFd wakeup;  // eventfd that ends the serving thread's poll
  std::atomic<bool> stopping{false};
  std::thread server;
};
