#pragma once
// What the person a sudo process works for can put in place of a file of theirs that the
// process reads (a link, a named pipe, a device, a huge file), and a run of a reader over
// each of them, for a sudo caller and in that person's own run. The tests run as root, who
// stands in for the sudo caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/PipeWaitGuard.h"
#include "tests/support/ScopedEnv.h"

struct PlacedInstead {
  const char* what;
  // Puts it at the path, where nothing is.
  std::function<void(const wxString& path)> place;
  // Why the reader refuses it for a sudo caller and in a person's own run; empty when it
  // reads it.
  wxString refusedForSudoCaller;
  wxString refusedInOwnRun;
};

// What stands under a name, as lstat and readlink see it.
inline std::string entryOf(const wxString& path) {
  struct stat status {};
  if (lstat(path.fn_str(), &status) != 0) return "nothing";
  char target[4096] = {};
  if (S_ISLNK(status.st_mode) && readlink(path.fn_str(), target, sizeof target - 1) < 0) {
    return "an unreadable link";
  }
  return wxString::Format("mode %o, size %lld, inode %llu, to [%s]", status.st_mode,
                          static_cast<long long>(status.st_size),
                          static_cast<unsigned long long>(status.st_ino), target)
      .ToStdString();
}

// Puts each case at the path (removing what was there) and runs read(path, why it must be
// refused, or empty when it must be read), first with SUDO_UID and SUDO_GID naming root and
// then without them. A read that waits on a named pipe there fails instead of hanging, and
// whatever stands at the path must be as it was afterwards: the reader never writes over it.
template <typename Read>
void readEachPlacement(const std::vector<PlacedInstead>& cases, const wxString& path, Read read) {
  for (const bool sudo : {true, false}) {
    const ScopedEnv sudoUser("SUDO_UID", sudo ? "0" : nullptr);
    const ScopedEnv sudoGroup("SUDO_GID", sudo ? "0" : nullptr);
    for (const PlacedInstead& placed : cases) {
      SCOPED_TRACE(
          wxString::Format("%s, %s", placed.what, sudo ? "for a sudo caller" : "in an own run"));
      unlink(path.fn_str());
      placed.place(path);
      const std::string before = entryOf(path);
      const wxString refused = sudo ? placed.refusedForSudoCaller : placed.refusedInOwnRun;
      EXPECT_TRUE(finishesWithoutWaitingOnPipe(path.ToStdString(), [&] { read(refused); }));
      EXPECT_EQ(entryOf(path), before);
    }
  }
}
