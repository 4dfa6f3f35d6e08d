#pragma once
// One port of the stand-in as a test sees it.
#include <cstdint>
#include <string>

struct VhciPort {
  unsigned port = 0;
  std::string hub;  // "hs" or "ss"; empty before 4.13
  bool used = false;
  unsigned speed = 0;
  std::uint32_t devid = 0;
  int socket = 0;  // the number the attacher wrote, not ours
  std::string busId;
  // Of the last usbip peer on this port; they stay until the next attach of the port.
  bool streamEnded = false;  // the device side ended the connection
  std::string fatalError;    // why the peer detached the port, as the kernel would
};
