#pragma once
// The messages a hub sends, built in the simulator's own coding. Each is laid out in full and
// then cut or zero-padded to the payload length its fields name, so that a test can send any
// step of a layout that grew over time, and too-short forms as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/hubsim/SimConfigChange.h"
#include "testbed/hubsim/SimDeviceInfo.h"
#include "testbed/hubsim/SimGroupInfo.h"
#include "testbed/hubsim/SimLoginAck.h"

namespace simhub {

using Bytes = std::vector<std::uint8_t>;

// A client accepts no shorter bind acknowledgement: the descriptor area and the device name
// that its USB side reads end there.
constexpr std::uint32_t kDeviceBindAckLength = 65878;

Bytes loginAck(const SimLoginAck& fields);
Bytes serverPingAck();
Bytes clientPing();

Bytes deviceInfo(const SimDeviceInfo& fields);
Bytes groupInfo(const SimGroupInfo& fields);
Bytes configChange(const SimConfigChange& fields);
// The text that a client shows as it is; 32 unread bytes come first, and the hub ends the
// text with a zero byte, which a client takes as the last payload byte.
Bytes serverText(const std::string& text);
// The text that a client shows together with the hub's address, ended like serverText's.
Bytes serverMessage(const std::string& text);
Bytes useDeviceRequest(std::uint32_t address);
// A type that no client knows, with `length` payload bytes.
Bytes unknownMessage(std::uint32_t length);

// Full length whatever the result, with a minimal descriptor area for the device: its device
// descriptor and one configuration with one interface and no endpoint; the product text is
// the device name.
Bytes deviceBindAck(std::int32_t result, const SimDeviceInfo& device);
// The same with the given descriptor area: at most kDescriptorAreaSize bytes, cut beyond.
constexpr std::size_t kDescriptorAreaSize = 65553;
Bytes deviceBindAck(std::int32_t result, const SimDeviceInfo& device, const Bytes& descriptors);
Bytes deviceUnbindAck(std::uint32_t address, std::int32_t result);
Bytes groupBindAck(std::uint8_t group, std::int32_t result);
Bytes groupUnbindAck(std::uint8_t group, std::int32_t result);
Bytes powerPortAck(std::uint32_t address, std::int32_t result);

}  // namespace simhub
