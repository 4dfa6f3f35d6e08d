#pragma once
// The hub's transfer messages as the simulated USB device reads and answers them, in the
// simulator's own coding (see SimCodec.h for the header). Readers take a whole message and
// say why they refuse it; builders copy the request's tag, high tag and address into the
// acknowledgement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simusb {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kStall = -32;

struct RequestTag {
  std::uint32_t tag = 0;
  std::uint32_t tagHigh = 0;
  std::uint32_t address = 0;
};

struct ControlRequest {
  std::uint8_t requestType = 0;  // bmRequestType; bit 7 set: IN
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  Bytes outData;
};

struct BulkRequest {
  std::uint8_t endpoint = 0;
  std::uint32_t pipeType = 0;  // 1 interrupt, 3 bulk
  std::uint32_t length = 0;    // requested, IN and OUT alike
  Bytes outData;
};

struct IsoRequest {
  std::uint8_t endpoint = 0;
  std::uint32_t startFrame = 0;
  std::vector<std::uint32_t> packetLengths;
  Bytes outData;
};

struct IsoPacket {
  std::uint32_t length = 0;
  std::uint32_t actual = 0;
  std::int32_t status = 0;
  Bytes data;  // actual bytes, IN only
};

RequestTag tagOf(const Bytes& request);
// Why the header is not what a client writes for this transfer type: the timeout, the
// reserved bytes, the high tag, a tag on an unlink. Empty when it is fine.
std::string headerProblem(const Bytes& request);

// Each sets `problem` and returns nothing when the message cannot be read.
std::optional<ControlRequest> readControl(const Bytes& request, std::string& problem);
std::optional<BulkRequest> readBulk(const Bytes& request, std::string& problem);
std::optional<IsoRequest> readIso(const Bytes& request, std::string& problem);
// The endpoint field of MSG_UNLINK_REQUEST and MSG_CLEAR_HALT_REQUEST (payload of 4 bytes).
std::optional<std::uint32_t> readEndpointField(const Bytes& request, std::string& problem);

Bytes controlAck(const RequestTag& tag, std::int32_t status, const Bytes& inData);
// countOrStatus: the bytes transferred, or a negative status.
Bytes bulkAck(const RequestTag& tag, std::int32_t countOrStatus, const Bytes& inData);
Bytes clearHaltAck(const RequestTag& tag, std::int32_t status);
// For IN, a data area of the sum of all packet lengths, with packet i's data at the offset
// equal to the sum of the lengths before it; for OUT, no data area.
Bytes isoAck(const RequestTag& tag, std::int32_t status, std::uint32_t startFrame,
             const std::vector<IsoPacket>& packets, bool in);
// The packets' IN data packed one after another, their total at offset 33.
Bytes isoAckV2(const RequestTag& tag, std::uint32_t startFrame,
               const std::vector<IsoPacket>& packets);

}  // namespace simusb
