#pragma once
// What the hub's transfer acknowledgements carry. Each reader checks the payload length
// first and reads nothing beyond the message's 33 + length bytes: a message too short for
// its fixed fields, or whose counts pass its end, gives nothing. IN data is checked only for
// requests whose direction is USBIP_DIR_IN, since an OUT acknowledgement counts bytes that
// it does not carry. Pointers point into the caller's message, which stays with the caller.
#include <cstdint>
#include <optional>

struct ControlAck {
  std::int32_t status = 0;
  std::uint32_t actualLength = 0;
  const std::uint8_t* inData = nullptr;  // actualLength bytes, IN only
};

// The bulk and interrupt acknowledgement carries one value: a byte count when it is not
// negative, else the status.
struct BulkIntAck {
  std::int32_t status = 0;
  std::uint32_t actualLength = 0;
  const std::uint8_t* inData = nullptr;  // actualLength bytes, IN only
};

struct IsoAckPacket {
  std::uint32_t length = 0;
  std::uint32_t actualLength = 0;
  std::int32_t status = 0;
};

// The packet count comes from the request: the acknowledgement does not carry it.
struct IsoAck {
  std::int32_t status = 0;  // of the whole transfer; 0 when the hub reported no failure
  std::uint32_t errorCount = 0;
  std::uint32_t startFrame = 0;
  std::uint32_t packetCount = 0;
  // The sum of the packets' actual lengths; 0 when the transfer failed as a whole.
  std::uint64_t actualLength = 0;
  const std::uint8_t* packetEntries = nullptr;  // packetCount x 12 bytes
  const std::uint8_t* dataArea = nullptr;       // at least actualLength bytes for IN

  IsoAckPacket packet(std::uint32_t index) const;
};

std::optional<ControlAck> readControlAck(const std::uint8_t* message, std::uint32_t direction);
std::optional<BulkIntAck> readBulkIntAck(const std::uint8_t* message, std::uint32_t direction);
// The status.
std::optional<std::int32_t> readClearHaltAck(const std::uint8_t* message);
std::optional<IsoAck> readIsoAck(const std::uint8_t* message, std::uint32_t packetCount,
                                 std::uint32_t direction);
