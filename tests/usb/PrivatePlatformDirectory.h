#pragma once
// A tmpfs over /sys/devices/platform for one test, so that the driver's fixed paths lead to
// files the test lays out. Only under in_private_sysfs.sh, whose private mount namespace
// keeps the machine's /sys untouched; anywhere else the test is skipped.
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "usb/VhciSysfs.h"

class PrivatePlatformDirectory {
 public:
  PrivatePlatformDirectory()
      : mounted(std::getenv("RMXU_PRIVATE_SYSFS") != nullptr &&
                ::mount("tmpfs", VhciSysfs::kPlatformDirectory, "tmpfs", 0, "mode=0755") == 0) {}
  ~PrivatePlatformDirectory() {
    if (mounted) ::umount2(VhciSysfs::kPlatformDirectory, MNT_DETACH);
  }
  PrivatePlatformDirectory(const PrivatePlatformDirectory&) = delete;
  PrivatePlatformDirectory& operator=(const PrivatePlatformDirectory&) = delete;

  bool ready() const { return mounted; }

  static std::string path(const std::string& name) {
    return std::string(VhciSysfs::kPlatformDirectory) + "/" + name;
  }
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(path(name)) << text;
  }
  static std::string read(const std::string& name) {
    std::ostringstream text;
    text << std::ifstream(path(name)).rdbuf();
    return text.str();
  }

 private:
  const bool mounted;
};
