#pragma once
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "HubMessage.h"
#include "LinkDeviceSockets.h"

// The client driver: attaches devices that a hub bound to this client to the kernel's
// virtual host controller and relays their USB traffic. The engine creates at most one, on
// the first use of a device, and keeps it in its client-driver slot.
//
// The hub link calls it, so it lives here with its caller; usb/ implements it, and so the
// ties between the two folders run one way, from usb/ down to hub/.
class ClientDriver {
 public:
  virtual ~ClientDriver() = default;

  // Queues one hub message (a heap block: 33-byte header, then the payload) for the
  // driver's transmit thread, which takes ownership; a null message is the end record that
  // ends that thread. Any thread; never fails.
  virtual void driverTxPut(MessageBuffer message, std::uint16_t connectionId) = 0;
  // The transfer completions (control, bulk or interrupt, clear-halt and isochronous
  // acknowledgements) of one read from a hub, in arrival order, on the thread of its link.
  // Queued like any other message, unless the driver can answer the local USB side at once;
  // the messages stay the caller's until it clears them (a driver may point into them).
  virtual void completeTransfers(std::vector<MessageBuffer>& completions, std::uint16_t connectionId) {
    for (MessageBuffer& message : completions) driverTxPut(std::move(message), connectionId);
  }
  // The device sockets a link thread serves for the link `connectionId`, or none when the
  // driver reads them elsewhere. On that link's thread.
  virtual std::unique_ptr<LinkDeviceSockets> serveDevicesOnLink(std::uint16_t /*connectionId*/) { return nullptr; }
  // Notice given just before a hub is asked to stop a device's use.
  virtual void prepareDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) = 0;
  // The local USB path (bus id) of an attached device, empty when it has none; a found path
  // is also posted as EVT_DEVICE_USB_PATH. Main thread.
  virtual wxString get_device_usb_path(std::uint32_t address, std::uint16_t connectionId) = 0;
  // The two values of the hub driver's login acknowledgement.
  virtual std::int32_t getDriverVersion() const = 0;
  virtual std::int32_t getDriverFlags() const = 0;
  // How many devices are attached on this computer. Any thread.
  virtual int getUsedDeviceCount() const = 0;
};
