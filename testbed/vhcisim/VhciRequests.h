#pragma once
// Building and running single requests on a VhciPeer, for the workloads.
#include <cstdint>
#include <optional>
#include <string>

#include "testbed/vhcisim/VhciPeer.h"

namespace vhcirequest {

// A control request on endpoint 0: IN when the request type's bit 7 is set, with a buffer of
// length bytes; OUT without data otherwise.
VhciRequest control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                    std::uint16_t index, std::uint16_t length);
// A bulk transfer on an endpoint address (bit 7: IN).
VhciRequest bulkIn(std::uint8_t endpoint, std::int32_t length);
VhciRequest bulkOut(std::uint8_t endpoint, std::vector<std::uint8_t> data);

// Submits and waits for the reply; nothing with the reason in error when it could not be
// sent or no reply came by the deadline. A reply with a non-zero status is returned as is.
std::optional<VhciCompletion> run(VhciPeer& peer, const VhciRequest& request,
                                  VhciPeer::Deadline deadline, std::string& error);

// The device's whole first configuration descriptor (GET_DESCRIPTOR of 9 bytes, then of
// wTotalLength); nothing with the reason in error when it cannot be had.
std::optional<std::vector<std::uint8_t>> configuration(VhciPeer& peer, VhciPeer::Deadline deadline,
                                                       std::string& error);

}  // namespace vhcirequest
