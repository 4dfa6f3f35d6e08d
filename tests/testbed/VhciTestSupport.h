#pragma once
// What the vhci stand-in's tests share: a mounted simulator (only inside the private
// namespaces of in_private_sysfs.sh), file reads and writes as a user of sysfs makes them,
// and an attach of a real socket of this process.
#include <chrono>
#include <memory>
#include <string>

#include "ScriptedUsbipDevice.h"
#include "testbed/hubsim/SimFd.h"
#include "testbed/vhcisim/VhciSimulator.h"

using namespace std::chrono_literals;

// Bound of every wait that is expected to succeed; generous for sanitizer builds.
constexpr auto kPatience = 20s;

// Mounted over /sys/devices/platform; nothing with the reason in why when the test does not
// run in the private namespaces (or the mount failed).
std::unique_ptr<VhciSimulator> mountedSimulator(const VhciSimOptions& options, std::string& why);

// The whole file, read `piece` bytes at a time.
std::string readFile(const std::string& path, std::size_t piece = 4096);
// As `echo text > path`: 0, or the errno of open, write or close.
int writeFile(const std::string& path, const std::string& text);

struct SocketPair {
  SimFd host;    // what the attacher hands to the controller
  SimFd device;  // the far end, where the device answers
};
SocketPair makeSocketPair();

// Writes "port <host socket> devid speed" into attach; 0 or the errno.
int attachLine(const VhciSimulator& simulator, unsigned port, int socket, std::uint32_t devid,
               unsigned speed);
