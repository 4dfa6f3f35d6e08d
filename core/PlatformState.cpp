/*
 * Defines the process-wide values and decides between Linux and Android at startup.
 */
#include "PlatformState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <wx/string.h>

#include "SystemText.h"

PlatformState platformState;
bool consoleMode = false;
bool serviceRunning = false;
std::uint32_t verbosity = 0;
std::int32_t maxLogSizeKiB = 0;

void detectPlatform() {
  // Set first, so the early return below leaves Linux in place.
  platformState.platform = PLATFORM_LINUX;
  platformState.exitStatus = 0;
  utsname names{};
  if (uname(&names) != 0) {
    // Saved at once, as later library calls may change errno.
    const int error = errno;
    std::fprintf(stderr, "Warning, error %d (%s) calling uname, using platform defaults", error,
                 std::strerror(error));
    return;
  }
  struct stat info {};
  // The directory is looked at only when the kernel's version text does not settle it.
  if (shownTextFromSystem(names.version).Upper().Contains("ANDROID") ||
      (stat("/data/data", &info) == 0 && S_ISDIR(info.st_mode))) {
    platformState.platform = PLATFORM_ANDROID;
  }
}
