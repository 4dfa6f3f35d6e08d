#pragma once
// Every field of a device information message. Its layout grew in steps, and `length` picks
// the step: 227, 291 (clientId), 307 (IPv6), 435 (deviceSerial), 499 (boundClientHostname),
// 500 (hideClientInfo) or 501 (speed); the layout is cut or zero-padded to it.
#include <cstdint>
#include <string>

#include "testbed/hubsim/SimIdentifiers.h"

struct SimDeviceInfo {
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::string vendor;
  std::string product;
  std::uint32_t address = 0;
  std::uint8_t group = 0;
  std::uint8_t flags = 1;  // bit 0: offered, bit 1: in use by the client named below
  SimUuid boundConnectionUuid{};
  SimIpv4 boundConnectionIp{};
  std::string nickname;
  std::uint8_t numConfigurations = 1;
  std::uint8_t numInterfaces = 1;  // in the first configuration
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::string clientId;
  SimIpv6 boundConnectionIp6{};
  std::string deviceSerial;
  std::string boundClientHostname;
  std::uint8_t hideClientInfo = 0;
  std::int8_t speed = 2;  // 0 low, 1 full, 2 high, 3 super, above: super plus; below 0 unknown
  std::uint32_t length = 501;
};
