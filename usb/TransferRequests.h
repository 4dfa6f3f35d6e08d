#pragma once
// The hub transfer requests that carry a kernel's usbip requests to the hub, each built in
// one new zero-filled block that the caller owns. In every one requestTag is the kernel's
// seqnum (0 in the unlink request), requestTagHigh is 0, the address is the device's address
// on its hub and the 12 bytes at offset 5 are 0; the hub's acknowledgement carries the same
// three fields back.
//
// The caller has read the request's OUT data and packet descriptors off the kernel's stream
// and passes them in; `outData` holds transfer_buffer_length bytes when the request is OUT and
// transfer_buffer_length is above 0, and is not read otherwise.
#include <cstdint>

#include "PipeType.h"
#include "UsbipWire.h"
#include "hub/HubMessage.h"


// direction << 7 | endpoint number, as the usbip header gives both.
std::uint8_t hubEndpointAddress(std::uint32_t direction, std::uint32_t endpoint);
// Only URB_SHORT_NOT_OK (bit 0) and URB_ISO_ASAP (bit 1) travel, as 2 and 4.
std::uint8_t hubTransferFlags(std::uint32_t usbipTransferFlags);

// MSG_CTRL_REQUEST: the flags, the setup packet as the kernel sent it, and any OUT data.
MessageBuffer buildControlRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                                  const std::uint8_t* outData);
// MSG_BULK_INT_REQUEST; pipeType is PIPE_INTERRUPT or PIPE_BULK.
MessageBuffer buildBulkIntRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                                  std::uint32_t pipeType, const std::uint8_t* outData);
// MSG_CLEAR_HALT_REQUEST for the endpoint in the wIndex of the submit's setup packet.
MessageBuffer buildClearHaltRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress);
// MSG_UNLINK_REQUEST: cancel what is pending on that endpoint; the hub does not answer it.
MessageBuffer buildUnlinkRequest(std::uint32_t hubAddress, std::uint8_t endpointAddress);
// MSG_ISO_REQUEST of number_of_packets packets, each entry the length field of the kernel's
// descriptor in `usbipDescriptors` (number_of_packets x 16 bytes). Null for a negative
// number_of_packets, and for counts whose message would not fit a hub message.
MessageBuffer buildIsoRequest(const UsbipCmdSubmit& submit, std::uint32_t hubAddress,
                              const std::uint8_t* usbipDescriptors, const std::uint8_t* outData);
