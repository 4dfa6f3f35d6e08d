#pragma once
// How the virtual host controller stand-in presents itself.
#include <string>

struct VhciSimOptions {
  // Where the tmpfs goes and the controller directory is made; the real place by default,
  // which mount() accepts only in a private mount namespace.
  std::string platformDirectory = "/sys/devices/platform";
  // Each controller has 8 high-speed and 8 super-speed ports and one status file.
  unsigned controllers = 1;
  // Kernels before 4.13: directory "vhci_hcd", one status file without the hub column, 8 ports
  // of any speed.
  bool preFourThirteen = false;
  // attach and detach writable by root only, as when the product's udev rules are not installed.
  bool udevRulesMissing = false;
  // Without the module the controller directory is empty.
  bool loaded = true;
};
