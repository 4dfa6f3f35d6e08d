/*
 * Checks client messages against a table of payload length and address use per type, and reads the
 * login's fields. headerProblem is strict and describes the first deviation it finds, while
 * longEnough asks only whether the fields can be read. A type missing from the table passes both,
 * and login relies on longEnough having held.
 */
#include "testbed/hubsim/SimClientMessages.h"

#include <algorithm>
#include <optional>

#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimMessageTypes.h"

namespace simclient {

namespace {

struct Expected {
  std::uint32_t length;
  bool addressUsed;  // a device address or a group number; otherwise it must be 0
};

std::optional<Expected> expectedFor(std::uint8_t type) {
  switch (type) {
    case simtype::kLogin:
      // 64 + 64 + 36 bytes of text and a 4-byte number, as login() reads them.
      return Expected{168, false};
    case simtype::kLoginDone:
    case simtype::kServerPing:
      return Expected{0, false};
    case simtype::kClientPingAck:
    case simtype::kIgnoreDevice:
      return Expected{4, false};
    case simtype::kSetDebugLevel:
      return Expected{33, false};
    case simtype::kToggleWayspot:
      return Expected{1, false};
    case simtype::kDeviceBind:
    case simtype::kDeviceUnbind:
    case simtype::kGroupBind:
    case simtype::kGroupUnbind:
      return Expected{0, true};
    case simtype::kPortPowerControl:
      return Expected{8, true};
    case simtype::kDevicePassword:
      return Expected{32, true};
    default:
      return std::nullopt;
  }
}

bool isGroupRequest(std::uint8_t type) {
  return type == simtype::kGroupBind || type == simtype::kGroupUnbind;
}

}  // namespace

std::string headerProblem(const SimMessage& message) {
  const auto expected = expectedFor(message.type());
  if (!expected) return {};
  const std::string what = "type " + std::to_string(message.type());
  if (message.length() != expected->length) {
    return what + " with length " + std::to_string(message.length()) + " where " +
           std::to_string(expected->length) + " is expected";
  }
  // timeoutMs, the reserved bytes, requestTag and requestTagHigh.
  const auto first = message.bytes.begin() + 1;
  // Covers bytes 1 to 24, so the message must hold at least 25 bytes.
  if (std::any_of(first, first + 24, [](std::uint8_t byte) { return byte != 0; })) {
    return what + " with a non-zero header byte between type and address";
  }
  const std::uint32_t address = message.address();
  if (!expected->addressUsed && address != 0) {
    return what + " with address " + std::to_string(address) + " where 0 is expected";
  }
  // A group number has to fit one byte: 255 passes, 256 is reported.
  if (isGroupRequest(message.type()) && address > 255) {
    return what + " for group " + std::to_string(address) + ", which is no group number";
  }
  return {};
}

bool longEnough(const SimMessage& message) {
  const auto expected = expectedFor(message.type());
  // Extra bytes do no harm to reading: a login of 170 bytes passes here, though headerProblem
  // reports it.
  return !expected || message.length() >= expected->length;
}

SimLogin login(const SimMessage& message) {
  // Offsets count from the start of the message, whose payload begins at byte 33. The last field
  // ends at 201, which is 33 + 168.
  return SimLogin{simcodec::getText(message.bytes, 33, 64),
                  simcodec::getText(message.bytes, 97, 64),
                  simcodec::getText(message.bytes, 161, 36), simcodec::getU32(message.bytes, 197)};
}

}  // namespace simclient
