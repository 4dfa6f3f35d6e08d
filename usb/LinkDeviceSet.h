#pragma once
// The usbip streams of the devices one hub link carries, served on that link's thread (see
// hub/LinkDeviceSockets.h). The usbip listener accepts every device's socket and reads it
// until a request names its device's link; if that link's thread serves devices, the listener
// hands the stream, with whatever it holds of a request, over to it here. A stream that ends
// here is told to the listener's sink, as the listener's own; at the link thread's end the
// streams go back to the listener, which serves them until they end.
//
// Threads: made and let go on the link thread, which alone serves the streams; `adopt` on the
// listener's reader thread, under the listener's link lock. Locks: the inbox's (see
// UsbipStreamHandOff.h).
#include <cstdint>
#include <memory>

#include "UsbipStreamHandOff.h"
#include "hub/LinkDeviceSockets.h"

class UsbipListener;

class LinkDeviceSet : public LinkDeviceSockets {
 public:
  // Registers with the listener; without an epoll set (logged) it serves nothing, and the
  // listener keeps every stream.
  LinkDeviceSet(UsbipListener& listener, std::uint16_t connectionId);
  ~LinkDeviceSet() override;
  LinkDeviceSet(const LinkDeviceSet&) = delete;
  LinkDeviceSet& operator=(const LinkDeviceSet&) = delete;

  int descriptor() const override { return pollSet; }
  void serveReady() override;
  // A stream this link serves from now on; its socket is watched at once.
  void adopt(std::unique_ptr<UsbipStreamReader> stream);

 private:
  void endStream(int descriptor);

  UsbipListener& listener;
  const std::uint16_t connection;
  int pollSet = -1;
  UsbipStreamHandOff inbox;
  UsbipStreamHandOff::Streams streams;
};
