#pragma once
// The usbip framing on a device's socket as the virtual host controller stand-in speaks it.
// Kept apart from the product's own coding on purpose: both are written from the wire layout
// alone, so a misreading of the layout shows up as a disagreement between the two.
//
// Every header is 48 bytes of big-endian fields: command, seqnum, devid, direction (0 out,
// 1 in), ep at offsets 0 to 16, then by command:
//   CMD_SUBMIT: transfer_flags 20, transfer_buffer_length 24, start_frame 28,
//               number_of_packets 32, interval 36, setup[8] 40
//   CMD_UNLINK: unlink_seqnum 20, zeros
//   RET_SUBMIT: status 20, actual_length 24, start_frame 28, number_of_packets 32,
//               error_count 36, zeros
//   RET_UNLINK: status 20, zeros
// An isochronous packet descriptor is 16 bytes: offset, length, actual_length, status.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vhciwire {

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kIsoDescriptorSize = 16;

constexpr std::uint32_t kCmdSubmit = 1;
constexpr std::uint32_t kCmdUnlink = 2;
constexpr std::uint32_t kRetSubmit = 3;
constexpr std::uint32_t kRetUnlink = 4;

constexpr std::uint32_t kDirectionOut = 0;
constexpr std::uint32_t kDirectionIn = 1;

using Header = std::array<std::uint8_t, kHeaderSize>;

void putU32(std::uint8_t* bytes, std::uint32_t value);
std::uint32_t getU32(const std::uint8_t* bytes);

struct IsoPacket {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t actualLength = 0;
  std::int32_t status = 0;
};

struct Submit {
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = kDirectionOut;
  std::uint32_t ep = 0;
  std::uint32_t transferFlags = 0;
  std::int32_t transferBufferLength = 0;
  std::int32_t startFrame = 0;
  std::int32_t numberOfPackets = 0;
  std::int32_t interval = 0;
  std::array<std::uint8_t, 8> setup{};  // USB byte order, as a control transfer sends it
};

// Every byte not named by the struct is zero.
Header encodeSubmit(const Submit& submit);
Header encodeUnlink(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t direction,
                    std::uint32_t ep, std::uint32_t unlinkSeqnum);

// Both kinds of reply: RET_UNLINK fills only the basic fields and status.
struct Reply {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = 0;
  std::uint32_t ep = 0;
  std::int32_t status = 0;
  std::int32_t actualLength = 0;
  std::int32_t startFrame = 0;
  std::int32_t numberOfPackets = 0;
  std::int32_t errorCount = 0;
};

Reply decodeReply(const std::uint8_t* header);

void encodeIsoPacket(std::uint8_t* bytes, const IsoPacket& packet);
IsoPacket decodeIsoPacket(const std::uint8_t* bytes);

// The eight setup bytes of a control request (wValue, wIndex, wLength little-endian).
std::array<std::uint8_t, 8> setupPacket(std::uint8_t requestType, std::uint8_t request,
                                        std::uint16_t value, std::uint16_t index,
                                        std::uint16_t length);

}  // namespace vhciwire
