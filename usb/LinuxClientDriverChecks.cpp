// The kernel checks of the Linux client driver: is the virtual host controller there, and may
// this user attach and detach devices through its files.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LinuxClientDriver.h"
#include "core/BoundedChildRun.h"
#include "core/EventBus.h"

namespace {

constexpr const char* kDriverGroup = "rmxu";
constexpr const char* kModuleLoader = "/sbin/modprobe";

void showError(const wxString& text) {
  postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(text, MessageBoxEvent::kError));
}

// The controller's directory on the running kernel. Without a release the newer layout is
// assumed: it is the only one current kernels have.
std::string controllerDirectory(const LinuxClientDriver::KernelReleaseReader& kernelRelease) {
  int major = 4;
  int minor = 13;
  if (const auto release = kernelRelease()) {
    std::sscanf(release->c_str(), "%d.%d", &major, &minor);
  }
  return VhciSysfs(VhciSysfs::kPlatformDirectory, major, minor).controllerDirectory();
}

// 1 when the calling process has the group among its supplementary groups, 0 when not; -1 for
// an unknown group, -2 to -4 when the process's groups cannot be read.
int isUserInGroup(const char* groupName) {
  const group* entry = ::getgrnam(groupName);
  if (!entry) return -1;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return -2;
  std::vector<gid_t> groups;
  try {
    groups.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return -3;
  }
  const int read = ::getgroups(count, groups.data());
  if (read < 0) return -4;
  for (int index = 0; index < read; ++index) {
    if (groups[static_cast<std::size_t>(index)] == entry->gr_gid) return 1;
  }
  return 0;
}

}  // namespace

bool LinuxClientDriver::driverCheckAvailable() { return true; }

bool LinuxClientDriver::checkDriverAccess(bool quiet, const KernelReleaseReader& kernelRelease) {
  const std::string directory = controllerDirectory(kernelRelease);
  const std::string attach = directory + "/attach";
  const std::string detach = directory + "/detach";
  const std::string status = directory + "/status";
  const bool attachWritable = ::access(attach.c_str(), W_OK) == 0;
  const bool detachWritable = ::access(detach.c_str(), W_OK) == 0;
  const bool statusReadable = ::access(status.c_str(), R_OK) == 0;
  if (attachWritable && detachWritable && statusReadable) return true;
  if (::access(attach.c_str(), F_OK) != 0) {
    if (!quiet) showError("USB vhci-hcd kernel module not loaded, see README.");
    return false;
  }
  const int inGroup = ::geteuid() == 0 ? 1 : isUserInGroup(kDriverGroup);
  if (quiet) return false;
  showError("USB vhci-hcd kernel module not installed correctly. Check udev rules, see README.");
  if (inGroup <= 0) showError("Current user not in rmxu group.");
  if (!attachWritable) showError(wxString::FromUTF8(attach + " not writable."));
  if (!detachWritable) showError(wxString::FromUTF8(detach + " not writable."));
  if (!statusReadable) showError(wxString::FromUTF8(status + " not readable."));
  // The engine starts all the same: the user has been told what to fix.
  return true;
}

int LinuxClientDriver::loadDriverModule() {
  // Its words are not used; a loader that does not end in time, or before an exit signal,
  // is ended with all it started, and the check that follows says what is missing.
  return runBoundedChild(kModuleLoader, {"modprobe", "vhci-hcd"}, kModuleLoadLimit);
}

bool LinuxClientDriver::checkDriver(const KernelReleaseReader& kernelRelease) {
  if (checkDriverAccess(true, kernelRelease)) return true;
  loadDriverModule();
  return checkDriverAccess(false, kernelRelease);
}

wxString LinuxClientDriver::driverNotLoadedMessage() {
  return "vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd";
}
