#pragma once
// Where a device's receive thread hands the kernel's requests, each read whole off the
// device's socket. All three are called on that device's receive thread. A false result ends
// that device's stream.
#include <cstdint>
#include <memory>

#include "DeviceSocket.h"
#include "UsbipWire.h"

class UsbipRequestSink {
 public:
  virtual ~UsbipRequestSink() = default;
  // outData: transfer_buffer_length bytes for an OUT request with data, else null;
  // packetDescriptors: number_of_packets x 16 bytes for an isochronous request, else null.
  // Both are the caller's and gone after the call.
  virtual bool translateCmdSubmitToQuelmar(const UsbipCmdSubmit& header,
                                           const std::uint8_t* outData,
                                           const std::uint8_t* packetDescriptors,
                                           const std::shared_ptr<DeviceSocket>& socket) = 0;
  virtual bool translateUnlinkSubmitToQuelmar(const UsbipCmdUnlink& header,
                                              const std::shared_ptr<DeviceSocket>& socket) = 0;
  // The stream has ended: nothing more will be answered on this socket.
  virtual void streamEnded(const DeviceSocket& socket) = 0;
};
