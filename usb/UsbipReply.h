#pragma once
// The kernel's reply (RET_SUBMIT) to a forwarded request, made from the hub's acknowledgement
// and the request as it was recorded. Acknowledgements come from the network: nothing in one
// leads a read past its 33 + length bytes, and no length in one makes the reply claim more
// than the kernel asked for. The reply's IN data points into the acknowledgement, which must
// outlive the reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "PendingRequest.h"
#include "UsbipWire.h"

// The status of a request whose acknowledgement could not be read (-EPROTO).
inline constexpr std::int32_t kUsbipProtocolError = -71;
// The status of a request that could not reach its hub (-ENODEV).
inline constexpr std::int32_t kUsbipNoDevice = -19;

// Which acknowledgement a reply answers: each has its own texts for a failed write.
enum class UsbipReplyKind { Transfer, ClearHalt, Iso };

struct UsbipReplyPiece {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

struct UsbipReply {
  UsbipReplyKind kind = UsbipReplyKind::Transfer;
  UsbipHeaderBytes header{};
  std::vector<UsbipReplyPiece> inData;               // in order, IN requests only
  std::vector<std::uint8_t> packetDescriptors;       // isochronous requests: 16 bytes each
  std::optional<std::int32_t> acceptedConfiguration;  // a SET_CONFIGURATION that succeeded
};

// The reply to the acknowledgement types 17, 22, 30 and 40; none for any other type.
std::optional<UsbipReply> buildUsbipReply(const PendingRequest& request,
                                          const std::uint8_t* message);
// The reply that completes a request with `status` and nothing transferred.
UsbipReply buildUsbipFailureReply(const PendingRequest& request, std::int32_t status);
