#pragma once
// The descriptors of the simulated USB device: a vendor loopback device with two
// configurations, built from the device's hub information (ids, texts, speed, interface class).
//
// Configuration 1: interface 0 with bulk OUT 0x02, bulk IN 0x81 and interrupt IN 0x83;
// interface 1 with isochronous IN 0x85 and isochronous OUT 0x06.
// Configuration 2: interface 0 with interrupt IN 0x81 only, so that a client that keeps an
// endpoint's type across a configuration change is caught.
// Super speed (3 and above) gives bcdUSB 3.0, larger packets, a companion descriptor after
// every endpoint and a BOS descriptor; anything else gives a high-speed device.
#include <cstdint>
#include <vector>

#include "testbed/hubsim/SimDeviceInfo.h"

namespace simusbdesc {

using Bytes = std::vector<std::uint8_t>;

// USB transfer types as endpoint descriptors number them.
enum class TransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct Endpoint {
  std::uint8_t address;
  TransferType type;
  std::uint8_t interface;
};

constexpr std::uint8_t kConfigurations = 2;
constexpr std::uint8_t kLoopbackOut = 0x02;
constexpr std::uint8_t kLoopbackIn = 0x81;

// The endpoints of configuration 1 or 2; none for any other value.
std::vector<Endpoint> endpoints(std::uint8_t configuration);
std::uint8_t interfaceCount(std::uint8_t configuration);

Bytes device(const SimDeviceInfo& info);
// The whole configuration (wTotalLength bytes); empty for a value other than 1 or 2.
Bytes configuration(const SimDeviceInfo& info, std::uint8_t value);
// Empty for a high-speed device, which has none.
Bytes bos(const SimDeviceInfo& info);
// Index 0: the language list (US English); 1 manufacturer, 2 product, 3 serial (only when
// the device has one). Empty for any other index.
Bytes string(const SimDeviceInfo& info, std::uint8_t index);
// What a bind acknowledgement carries: the device descriptor, then both configurations.
Bytes all(const SimDeviceInfo& info);

}  // namespace simusbdesc
