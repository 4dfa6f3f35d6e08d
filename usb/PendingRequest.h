#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "DeviceSocket.h"
#include "UsbipWire.h"

// Which request an acknowledgement answers. The kernel numbers requests per root hub, so two
// devices may use one sequence number at once: the device, named by its hub connection and
// its address on that hub, is part of the name.
struct PendingKey {
  std::uint16_t connectionId = 0;
  std::uint32_t address = 0;
  std::uint32_t seqnum = 0;

  bool operator==(const PendingKey& other) const {
    return connectionId == other.connectionId && address == other.address &&
           seqnum == other.seqnum;
  }
};

// A request forwarded to a hub, waiting for its acknowledgement: what its reply needs.
struct PendingRequest {
  UsbipCmdSubmit header;  // as the kernel sent it, devid included
  // The kernel's isochronous packet descriptors as received (16 bytes each, big-endian);
  // empty for other requests.
  std::vector<std::uint8_t> packetDescriptors;
  std::shared_ptr<DeviceSocket> socket;
};
