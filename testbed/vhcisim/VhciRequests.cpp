/*
 * Fills in VhciRequest values and drives them through a peer, a submit followed by a wait. The
 * configuration read is built from these same pieces. One absolute deadline covers all steps of a
 * call, so time spent on an early step is missing from the later ones.
 */
#include "testbed/vhcisim/VhciRequests.h"

#include "testbed/vhcisim/VhciDescriptors.h"

namespace vhcirequest {

VhciRequest control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                    std::uint16_t index, std::uint16_t length) {
  VhciRequest built;
  built.ep = 0;
  built.setup = vhciwire::setupPacket(requestType, request, value, index, length);
  if ((requestType & vhcidesc::kDirectionInBit) != 0) {
    built.direction = vhciwire::kDirectionIn;
    built.inLength = length;
  } else {
    built.direction = vhciwire::kDirectionOut;
  }
  return built;
}

VhciRequest bulkIn(std::uint8_t endpoint, std::int32_t length) {
  VhciRequest built;
  built.direction = vhciwire::kDirectionIn;
  // The low four bits are the endpoint number; the direction travels in its own field, so address
  // 0x81 becomes endpoint 1.
  built.ep = endpoint & 0x0F;
  built.inLength = length;
  return built;
}

VhciRequest bulkOut(std::uint8_t endpoint, std::vector<std::uint8_t> data) {
  VhciRequest built;
  built.direction = vhciwire::kDirectionOut;
  built.ep = endpoint & 0x0F;
  built.outData = std::move(data);
  return built;
}

std::optional<VhciCompletion> run(VhciPeer& peer, const VhciRequest& request,
                                  VhciPeer::Deadline deadline, std::string& error) {
  const auto seqnum = peer.submit(request, deadline, error);
  // submit has already put the reason into error.
  if (!seqnum) return std::nullopt;
  auto completion = peer.wait(*seqnum, deadline);
  if (!completion) error = "no reply to request " + std::to_string(*seqnum) + " in time";
  return completion;
}

std::optional<std::vector<std::uint8_t>> configuration(VhciPeer& peer, VhciPeer::Deadline deadline,
                                                       std::string& error) {
  constexpr std::uint8_t kFromDevice = 0x80;
  constexpr std::uint16_t kHeaderLength = 9;
  // GET_DESCRIPTOR takes the descriptor type in the high byte of the value and the index, here 0,
  // in the low byte.
  const std::uint16_t value = vhcidesc::kConfigurationType << 8;
  std::uint16_t length = kHeaderLength;
  for (int pass = 0; pass < 2; ++pass) {
    const auto reply =
        run(peer, control(kFromDevice, vhcidesc::kGetDescriptor, value, 0, length), deadline, error);
    if (!reply) return std::nullopt;
    // A short answer fails even with status 0. On the first pass this also guarantees that the
    // length field read below is there.
    if (reply->status != 0 || reply->data.size() < length) {
      error = "configuration descriptor: status " + std::to_string(reply->status) + ", " +
              std::to_string(reply->data.size()) + " bytes";
      return std::nullopt;
    }
    if (pass == 1) return reply->data;
    // Offset 2 holds wTotalLength, so the second pass asks for the header again together with all
    // that follows it.
    length = vhcidesc::wordAt(reply->data, 2);
  }
  return std::nullopt;
}

}  // namespace vhcirequest
