#pragma once
// The files of the kernel's USB/IP virtual host controller, vhci_hcd: the port count, the
// status files, and the attach and detach requests. Paths are "<platform>/vhci_hcd.0/..." from
// kernel 4.13 on and "<platform>/vhci_hcd/..." before.
//
// Threads: readPortCount and the setters at the driver's start; the free-port search, attach
// and detach on the driver's transmit thread, one at a time; findBusId on the main thread (it
// only reads status files). Errors are logged here and returned as -1 or empty text.
#include <atomic>
#include <cstdint>
#include <string>

#include "VhciStatusText.h"

class VhciSysfs {
 public:
  static constexpr const char* kPlatformDirectory = "/sys/devices/platform";

  VhciSysfs(std::string platformDirectory, int kernelMajor, int kernelMinor);

  static bool isFourThirteenOrLater(int major, int minor);
  std::string controllerDirectory() const;

  // The decimal value at the start of "nports"; 0 when it is missing, empty or not a number.
  int readPortCount() const;
  // A search examines at most max(nports, 8) port lines.
  void setPortCount(int nports);
  // With the walk on, each speed class hands its ports out in rotation, starting after the
  // last one given; with it off every search takes the lowest free port.
  void setWalkStatus(bool walk);

  // A free port for a device of this speed code (above 4 is super speed), or -1.
  int usbip_vhci_get_free_port(std::uint32_t speedCode);
  // The rotation positions are shared by the whole process; tests start them afresh.
  static void resetWalkPositions();

  // Hand a connected socket to the port as the device devid; 0, or -1 when the controller
  // refused it. Refusals show up when the file is closed, as the request is written buffered.
  int usbip_vhci_attach_device(int port, int socket, std::uint32_t devid, std::uint32_t speedCode);
  int usbip_vhci_detach_device(int port);

  // The local bus id of the port showing devid ("0-0" for a free port), or empty text when no
  // status file shows it. The address and connection id only name the device in the log.
  std::string findBusId(std::uint32_t devid, std::uint32_t address,
                        std::uint16_t connectionId) const;

 private:
  std::string statusPath(int index) const;
  VhciStatusLayout layout() const;

  std::string platform;
  bool fourThirteenOrLater;
  std::atomic<int> portCount{0};
  std::atomic<bool> walkStatus{false};
};
