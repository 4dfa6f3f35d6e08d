#pragma once
// The payloads that name one device or one group of a connection, as the use and release
// requests carry them (a group number travels in 8 bits).
#include <cstdint>

#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/QualifiedGroupPayload.h"

inline QualifiedAddressPayload deviceRequest(std::uint32_t address, std::uint16_t connectionId) {
  QualifiedAddressPayload device;
  device.address = address;
  device.connectionId = connectionId;
  return device;
}

inline QualifiedGroupPayload groupRequest(std::uint32_t group, std::uint16_t connectionId) {
  QualifiedGroupPayload payload;
  payload.group = group & 0xFF;
  payload.connectionId = connectionId;
  return payload;
}
