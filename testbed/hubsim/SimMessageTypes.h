/*
 * Names the one-byte numbers that tell the hub protocol's messages apart, so that code which
 * builds, recognises or dispatches on a message shares one set of values. SimUsbDevice::take, for
 * instance, reads the byte at simcodec::kTypeOffset and switches on these names. They are plain
 * std::uint8_t constants rather than an enum, so a byte from a message compares without a cast,
 * but the compiler does not point out a switch that leaves one out.
 */
#pragma once
// The type numbers of the messages that the simulated hub sends or answers.
#include <cstdint>

namespace simtype {

constexpr std::uint8_t kLogin = 1;
constexpr std::uint8_t kServerLoginAck = 2;
constexpr std::uint8_t kDeviceUnbindAck = 8;
constexpr std::uint8_t kLoginDone = 11;
constexpr std::uint8_t kServerPing = 12;
constexpr std::uint8_t kServerPingAck = 13;
constexpr std::uint8_t kClientPing = 14;
constexpr std::uint8_t kControlRequest = 16;
constexpr std::uint8_t kControlAck = 17;
constexpr std::uint8_t kClientPingAck = 18;
constexpr std::uint8_t kDeviceInfo = 19;
constexpr std::uint8_t kBulkIntRequest = 21;
constexpr std::uint8_t kBulkIntAck = 22;
constexpr std::uint8_t kServerMessage = 27;
constexpr std::uint8_t kDeviceBind = 28;
constexpr std::uint8_t kClearHaltRequest = 29;
constexpr std::uint8_t kClearHaltAck = 30;
// SimUsbDevice answers an unlink, if at all, with a bulk acknowledgement for each cancelled
// request.
constexpr std::uint8_t kUnlinkRequest = 33;
constexpr std::uint8_t kDeviceUnbind = 38;
constexpr std::uint8_t kIsoRequest = 39;
constexpr std::uint8_t kIsoAck = 40;
constexpr std::uint8_t kDeviceBindAck = 42;
constexpr std::uint8_t kServerConfigChange = 44;
constexpr std::uint8_t kServerText = 48;
constexpr std::uint8_t kSetDebugLevel = 49;
constexpr std::uint8_t kPortPowerControl = 51;
constexpr std::uint8_t kPowerPortAck = 52;
constexpr std::uint8_t kIgnoreDevice = 63;
constexpr std::uint8_t kDevicePassword = 68;
constexpr std::uint8_t kUseDeviceRequest = 69;
constexpr std::uint8_t kToggleWayspot = 77;
constexpr std::uint8_t kGroupInfo = 78;
constexpr std::uint8_t kGroupBind = 79;
constexpr std::uint8_t kGroupBindAck = 80;
constexpr std::uint8_t kGroupUnbind = 81;
constexpr std::uint8_t kGroupUnbindAck = 82;
constexpr std::uint8_t kIsoAckV2 = 83;
// Both isochronous request types are read by the same code; this number decides which of the two
// acknowledgement layouts goes back.
constexpr std::uint8_t kIsoRequestV2 = 84;
// No client knows it: for checking that a client drops what it does not know.
constexpr std::uint8_t kUnknown = 200;

}  // namespace simtype
