#pragma once
// What the simulated hub made of its client. All but the protocol errors belong to the
// current connection and start empty with every new one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testbed/hubsim/SimIdentifiers.h"
#include "testbed/hubsim/SimLogin.h"
#include "testbed/hubsim/SimUsbReport.h"

struct SimHubReport {
  struct ClientPingAck {
    std::uint32_t time = 0;  // as the client wrote it: its clock in seconds since 1970
    std::chrono::steady_clock::time_point receivedAt;
  };
  struct PowerControl {
    std::uint32_t address = 0;
    std::int32_t action = 0;
    std::uint32_t value = 0;
  };
  struct DevicePassword {
    std::uint32_t address = 0;
    std::string digestHex;  // the 32 characters as they came
  };
  struct IgnoredDevice {
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
  };

  std::optional<SimLogin> login;
  // What the login acknowledgement gave the connection, from the moment it was on its way.
  std::optional<SimUuid> uuid;
  bool loginDone = false;
  std::size_t serverPings = 0;
  std::vector<ClientPingAck> clientPingAcks;
  std::vector<PowerControl> powerControls;
  std::vector<DevicePassword> devicePasswords;
  std::vector<IgnoredDevice> ignoredDevices;
  std::vector<std::uint8_t> wayspotToggles;  // the byte as it came: 1 on, 0 off
  // By device address: each simulated USB device that the client bound, from its first bind.
  std::map<std::uint32_t, SimUsbReport> usb;

  // Of every connection, in order: what a client did that a hub would not expect of it.
  std::vector<std::string> protocolErrors;
};
