#pragma once
// Where the usbip listener hands the kernel's requests, each read whole off a device's socket,
// in the order the kernel sent them on that socket. Called on the listener's one reader
// thread, or on the thread of the hub link that took the device's stream over: a call that
// waits holds up every device that thread serves (a reply written here waits at most
// DeviceSocket::kWriteLimit). A false result ends that device's stream.
#include <cstdint>
#include <memory>
#include <optional>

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
  // The hub link that carries a device's requests (by the kernel's device id), so that its
  // link thread may read the device's socket itself; none when no link is known.
  virtual std::optional<std::uint16_t> linkOfDevice(std::uint32_t /*devid*/) { return std::nullopt; }
};
