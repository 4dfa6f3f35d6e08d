#pragma once
// The usbip sockets of the devices whose requests a hub link carries, read on the link's own
// thread: a device's request, the link's write to the hub and the answers that came meanwhile
// then cost that one thread's wake-up, where a separate reader would sleep and wake for each.
// The client driver makes one for a link thread; only that thread uses it, and it lets it go
// before it ends (which gives the devices' streams back to the driver).
class LinkDeviceSockets {
 public:
  virtual ~LinkDeviceSockets() = default;
  // What the link thread waits on beside its stream: readable when a device has sent something.
  virtual int descriptor() const = 0;
  // Reads what the ready devices sent, without waiting, and hands on every whole request.
  virtual void serveReady() = 0;
};
