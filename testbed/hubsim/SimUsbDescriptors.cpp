/*
 * Builds USB descriptors as raw bytes from the device's hub information. endpoints() is the single
 * table of what each configuration offers: configuration() lays out interfaces and endpoints from
 * it, and SimUsbDevice checks requests against it, so descriptors and behaviour agree. The speed
 * decides packet sizes, companion descriptors and whether there is a BOS descriptor. An empty
 * result means that the descriptor does not exist.
 */
#include "testbed/hubsim/SimUsbDescriptors.h"

#include <string>

namespace simusbdesc {

namespace {

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kStringType = 3;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kBosType = 0x0F;
constexpr std::uint8_t kCapabilityType = 0x10;
constexpr std::uint8_t kCompanionType = 0x30;

bool superSpeed(const SimDeviceInfo& info) { return info.speed >= 3; }

// USB descriptors hold 16-bit fields low byte first: 0x0300 becomes 00 03.
void append16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Bulk is the one type whose size depends on the speed here: 512 bytes at high speed, 1024 at
// super speed.
std::uint16_t maxPacket(TransferType type, bool super) {
  switch (type) {
    case TransferType::Bulk:
      return super ? 1024 : 512;
    case TransferType::Interrupt:
      return 64;
    default:
      return 1024;
  }
}

void appendEndpoint(Bytes& bytes, const Endpoint& endpoint, bool super) {
  const auto type = static_cast<std::uint8_t>(endpoint.type);
  // Isochronous endpoints are asynchronous (bits 2-3 = 01).
  const std::uint8_t attributes = endpoint.type == TransferType::Isochronous ? 0x05 : type;
  // One microframe for isochronous, 1 ms (2^(4-1) microframes) for interrupt, none for bulk.
  const std::uint8_t interval = endpoint.type == TransferType::Bulk        ? 0
                                : endpoint.type == TransferType::Interrupt ? 4
                                                                           : 1;
  const std::uint16_t packet = maxPacket(endpoint.type, super);
  bytes.insert(bytes.end(), {7, kEndpointType, endpoint.address, attributes});
  append16(bytes, packet);
  bytes.push_back(interval);
  // A companion must directly follow its endpoint descriptor, so it is appended here and not after
  // the whole list.
  if (!super) return;
  bytes.insert(bytes.end(), {6, kCompanionType, 0, 0});
  // The last companion field is the number of bytes per service interval, which applies to
  // periodic endpoints: 64 for interrupt, 1024 for isochronous and 0 for bulk.
  append16(bytes, endpoint.type == TransferType::Bulk ? 0 : packet);
}

}  // namespace

std::vector<Endpoint> endpoints(std::uint8_t configuration) {
  if (configuration == 1) {
    return {{kLoopbackOut, TransferType::Bulk, 0},
            {kLoopbackIn, TransferType::Bulk, 0},
            {0x83, TransferType::Interrupt, 0},
            {0x85, TransferType::Isochronous, 1},
            {0x06, TransferType::Isochronous, 1}};
  }
  if (configuration == 2) return {{kLoopbackIn, TransferType::Interrupt, 0}};
  return {};
}

// Must agree with the interface numbers in endpoints(): configuration() walks the interfaces below
// this count, so an endpoint with a higher number would be left out.
std::uint8_t interfaceCount(std::uint8_t configuration) {
  return configuration == 1 ? 2 : configuration == 2 ? 1 : 0;
}

Bytes device(const SimDeviceInfo& info) {
  const bool super = superSpeed(info);
  Bytes bytes = {18, kDeviceType};
  append16(bytes, super ? 0x0300 : 0x0200);
  // Class, subclass and protocol come from the interfaces; endpoint 0 takes 512 bytes at
  // super speed (written as the exponent 9) and 64 at high speed.
  bytes.insert(bytes.end(), {0, 0, 0, static_cast<std::uint8_t>(super ? 9 : 64)});
  append16(bytes, info.idVendor);
  append16(bytes, info.idProduct);
  append16(bytes, 0x0100);
  // Index 0 tells the host that there is no serial number. string() likewise returns nothing for
  // index 3 when the serial is empty.
  const std::uint8_t serialIndex = info.deviceSerial.empty() ? 0 : 3;
  bytes.insert(bytes.end(), {1, 2, serialIndex, kConfigurations});
  return bytes;
}

Bytes configuration(const SimDeviceInfo& info, std::uint8_t value) {
  const std::vector<Endpoint> all = endpoints(value);
  if (all.empty()) return {};
  const bool super = superSpeed(info);
  // Bytes 2 and 3 are the total length, filled in at the end. 0x80 means bus powered without
  // remote wakeup; 50 stands for 100 mA in the 2 mA units of high speed and 400 mA in the 8 mA
  // units of super speed.
  Bytes bytes = {9, kConfigurationType, 0, 0, interfaceCount(value), value, 0, 0x80, 50};
  for (std::uint8_t interface = 0; interface < interfaceCount(value); ++interface) {
    // The interface descriptor comes before its endpoints but states their number, so they are
    // counted first.
    std::uint8_t count = 0;
    for (const Endpoint& endpoint : all) count += endpoint.interface == interface ? 1 : 0;
    bytes.insert(bytes.end(), {9, kInterfaceType, interface, 0, count, info.interfaceClass,
                               info.interfaceSubClass, info.interfaceProtocol, 0});
    for (const Endpoint& endpoint : all) {
      if (endpoint.interface == interface) appendEndpoint(bytes, endpoint, super);
    }
  }
  // Configuration 1 at high speed takes 9 + 2 * 9 + 5 * 7 = 62 bytes; at super speed five
  // companions of 6 bytes make it 92.
  bytes[2] = static_cast<std::uint8_t>(bytes.size());
  bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
  return bytes;
}

Bytes bos(const SimDeviceInfo& info) {
  // The 22 in the bytes below is the total length: a header of 5, then capabilities of 7 and 10
  // bytes. It has to change with them.
  if (!superSpeed(info)) return {};
  // The USB 2.0 extension (link power management) and the SuperSpeed capability (all speeds
  // from full speed on, functional from full speed, exit latencies 10 and 2047 us).
  Bytes bytes = {5,   kBosType, 22,   0,    2, 7,  kCapabilityType,
                 2,   0x02,     0,    0,    0, 10, kCapabilityType,
                 3,   0,        0x0E, 0x00, 1, 10, 0xFF,
                 0x07};
  return bytes;
}

Bytes string(const SimDeviceInfo& info, std::uint8_t index) {
  std::string text;
  switch (index) {
    case 0:
      return {4, kStringType, 0x09, 0x04};
    case 1:
      text = info.vendor;
      break;
    case 2:
      text = info.product;
      break;
    case 3:
      if (info.deviceSerial.empty()) return {};
      text = info.deviceSerial;
      break;
    default:
      return {};
  }
  // UTF-16LE of the ASCII text; a descriptor holds at most 126 characters.
  if (text.size() > 126) text.resize(126);
  // The length byte counts the two header bytes too: 126 characters give 2 + 252 = 254, while 127
  // would give 256 and no longer fit.
  Bytes bytes = {static_cast<std::uint8_t>(2 + 2 * text.size()), kStringType};
  // The cast to an unsigned byte keeps a negative char from being sign-extended into the high
  // byte.
  for (const char character : text) append16(bytes, static_cast<std::uint8_t>(character));
  return bytes;
}

Bytes all(const SimDeviceInfo& info) {
  Bytes bytes = device(info);
  for (std::uint8_t value = 1; value <= kConfigurations; ++value) {
    const Bytes one = configuration(info, value);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

}  // namespace simusbdesc
