/*
 * Attaches hub devices to the kernel's virtual USB controller through sysfs and a local socket to
 * the usbip listener. One transmit thread takes the queued hub messages in order: bind
 * acknowledgements attach a device, unbind acknowledgements and closed connections detach it, and
 * other messages are translated for usbip. The device table, under its own mutex, holds each
 * device's port, descriptors and configuration, and endpoint lookups read it. start must succeed
 * before devices can be attached; stop queues the unbinds, ends the thread and then stops the
 * listener.
 */
#include "LinuxClientDriver.h"

#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "EndpointPipeType.h"
#include "TransferRequests.h"
#include "core/Application.h"
#include "core/EventBus.h"
#include "core/SystemText.h"
#include "core/Utf8Text.h"

namespace {

// MSG_DEVICE_BIND_ACK payload: result, speed, descriptors, then the device's name.
constexpr std::size_t kBindAckSpeed = 37;
constexpr std::size_t kBindAckDescriptors = 38;
// The name follows a descriptor area of fixed size, however few descriptors the device has.
constexpr std::size_t kBindAckName = kBindAckDescriptors + AttachedDevice::kDescriptorBytes;

// The controller's speed codes.
constexpr std::uint32_t kSpeedLow = 1;
constexpr std::uint32_t kSpeedFull = 2;
constexpr std::uint32_t kSpeedHigh = 3;
constexpr std::uint32_t kSpeedSuper = 5;
constexpr std::uint8_t kHubSpeedSuper = 3;

// Connection 2 with address 5 gives 0x200000005. handleConnectionClosed takes the key apart again:
// the upper half is the connection id, the low 32 bits the address.
std::uint64_t deviceKey(std::uint32_t address, std::uint16_t connectionId) {
  return (std::uint64_t{connectionId} << 32) | address;
}

// Hub speeds of 3 and above all become kSpeedSuper, in step with the kHubSpeedSuper test in
// handleDeviceBindAckMsg.
std::uint32_t speedCode(std::uint8_t hubSpeed) {
  switch (hubSpeed) {
    case 0:
      return kSpeedLow;
    case 1:
      return kSpeedFull;
    case 2:
      return kSpeedHigh;
    default:
      return kSpeedSuper;
  }
}

// The name at the end of a bind acknowledgement, never read past the message.
wxString deviceName(const std::uint8_t* message) {
  const std::uint64_t total = messageTotalSize(message);
  if (total <= kBindAckName) return wxString();
  const char* name = reinterpret_cast<const char*>(message + kBindAckName);
  const std::size_t room = static_cast<std::size_t>(total - kBindAckName);
  return textFromUtf8OrEmpty(std::string_view(name, strnlen(name, room)));
}

// The format must take an unsigned long and a string, in that order. Call this straight after the
// failing call, before anything else can change errno.
void logErrno(const char* format) {
  wxLogError(format, static_cast<unsigned long>(errno), std::strerror(errno));
}

}  // namespace

std::optional<std::string> LinuxClientDriver::readKernelRelease() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

LinuxClientDriver::LinuxClientDriver(Application* app, bool, KernelReleaseReader reader)
    : ClientDriverBase(app),
      kernelRelease(std::move(reader)),
      usbipOldBehavior(app->configReadIntMin("/General/UsbipOldBehavior", 1, 0)),
      usbipKeepSockets(app->configReadIntMin("/General/UsbipKeepSockets", 0, 0)),
      usbipWalkStatus(app->configReadIntMin("/General/UsbipWalkStatus", 1, 0)) {
  if (usbipKeepSockets != 0) wxLogError("Debug feature enabled, expect socket leaks!");
}

LinuxClientDriver::~LinuxClientDriver() {
  // A driver whose start failed, or one deleted without its stop: nothing may outlive it.
  if (driverTxThread.joinable()) {
    // A record without a message ends the thread's loop. After a normal stop the thread is already
    // joined and this is skipped.
    driverTxPut(nullptr, 0);
    driverTxThread.join();
  }
  listener.reset();
}

// The transmit thread starts last, so a false return leaves no thread running and sysfs is in
// place before the first bind. A missing controller is only logged and does not fail the start.
bool LinuxClientDriver::start(Application*) {
  const std::optional<std::string> release = kernelRelease();
  if (!release) {
    wxLogError("Error %d calling uname, %s", errno, std::strerror(errno));
    return false;
  }
  // A release of "6.1.0-13" gives 6 and 1. Text that does not parse only warns, and the start goes
  // on with the numbers it has.
  if (std::sscanf(release->c_str(), "%d.%d", &kernelMajor, &kernelMinor) != 2) {
    wxLogWarning("Kernel release \"%s\" not understood", shownTextFromSystem(*release));
  }
  sysfs.emplace(VhciSysfs::kPlatformDirectory, kernelMajor, kernelMinor);
  nports = sysfs->readPortCount();
  if (nports <= 0) {
    wxLogMessage("No USB device slots found! (vhci-hcd driver not loaded?)");
  } else if (nports < 32) {
    wxLogMessage("Activated only %d virtual USB devices!", nports / 2);
  } else {
    wxLogMessage("Activated %d virtual USB devices.", nports / 2);
  }
  sysfs->setPortCount(nports);
  sysfs->setWalkStatus(usbipWalkStatus != 0);
  UsbipRequestSink& relay = *this;
  listener = std::make_unique<UsbipListener>(relay, usbipOldBehavior > 0 ? 100 : 5,
                                             (usbipKeepSockets & kKeepReceiveSockets) != 0);
  if (!listener->start()) {
    // With the listener gone, a later stop has nothing to stop here.
    listener.reset();
    return false;
  }
  driverTxThread = std::thread(&LinuxClientDriver::driverTxThreadRoutine, this);
  return true;
}

void LinuxClientDriver::stop() {
  // This queues an unbind acknowledgement for each attached device ahead of the end record below.
  // The listener is stopped only after the join, so it still runs while the devices are detached.
  unbindAllBoundDevices();
  if (driverTxThread.joinable()) {
    // The queue is handled in order: every device is detached when the thread ends.
    driverTxPut(nullptr, 0);
    driverTxThread.join();
  }
  if (listener) listener->stop();
}

void LinuxClientDriver::driverTxThreadRoutine() {
  for (;;) {
    const DriverTxRecord record = driverTxBlockingTake();
    if (!record.message) return;
    // The message belongs to the record and is freed at the end of this turn, so handlers must not
    // keep the pointer.
    const std::uint8_t* message = record.message.get();
    switch (messageType(message)) {
      case MSG_CONNECTION_CLOSED:
        // For this message the connection id is read from the address field, not from the record.
        handleConnectionClosed(static_cast<std::uint16_t>(messageAddress(message)));
        break;
      case MSG_DEVICE_BIND_ACK:
        handleDeviceBindAckMsg(message, record.connectionId);
        break;
      case MSG_DEVICE_UNBIND_ACK:
        handleDeviceUnbindAckMsg(message, record.connectionId);
        break;
      case MSG_DRIVER_STOP:
        return;
      default:
        translateToUSBIP(message, record.connectionId);
        break;
    }
  }
}

void LinuxClientDriver::handleConnectionClosed(std::uint16_t connectionId) {
  // A bind acknowledgement handled after the closing connection's devices were counted has
  // attached a device nobody will unbind: detach all of the connection's before its
  // addresses are freed, since a freed address may name another device soon.
  std::vector<std::unique_ptr<AttachedDevice>> devices;
  std::vector<std::uint32_t> attachedAddresses;
  {
    // Entries are only moved out under the lock. The sysfs writes follow after it is released, so
    // endpoint lookups on other threads do not wait for them.
    std::lock_guard<std::recursive_mutex> lock(deviceTableMutex);
    for (auto entry = deviceTable.begin(); entry != deviceTable.end();) {
      if (static_cast<std::uint16_t>(entry->first >> 32) == connectionId) {
        attachedAddresses.push_back(static_cast<std::uint32_t>(entry->first));
        devices.push_back(std::move(entry->second));
        entry = deviceTable.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (auto& device : devices) detachDevice(std::move(device));
  // Dropped from the bound set as well, so that a later stop queues no unbind for them.
  for (std::uint32_t address : attachedAddresses) removeBoundDevice(address, connectionId);
  releaseConnectionAddresses(connectionId);
}

bool LinuxClientDriver::attachesSuperSpeed() const {
  return VhciSysfs::isFourThirteenOrLater(kernelMajor, kernelMinor);
}

// Each refusal posts EVT_UNBIND_DEVICE, and only a device that really was attached enters the
// bound set. That set decides which devices get an unbind acknowledgement at a stop or a closed
// connection.
void LinuxClientDriver::handleDeviceBindAckMsg(const std::uint8_t* message,
                                               std::uint16_t connectionId) {
  const std::uint32_t address = messageAddress(message);
  QualifiedAddressPayload device;
  device.address = address;
  device.connectionId = connectionId;
  // The speed is the byte at offset 37, so the message needs at least 38 bytes before it may be
  // read.
  if (messageTotalSize(message) <= kBindAckSpeed) {
    wxLogError("Bind acknowledgement for device %u without its speed ignored", address);
    postEvent<EVT_UNBIND_DEVICE>(device);
    return;
  }
  if (message[kBindAckSpeed] >= kHubSpeedSuper && !attachesSuperSpeed()) {
    const wxString name = deviceName(message);
    wxLogMessage(
        "\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port, OR use Linux "
        "kernel 4.13 or later",
        name);
    postEvent<EVT_UNBIND_DEVICE>(device);
    postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent(
        wxString::Format("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port "
                         "before using.\nOR use Linux kernel 4.13 or later",
                         name),
        MessageBoxEvent::kWarning));
    return;
  }
  // The result is a port number, and port 0 is a success; only negative values are failures.
  if (bindDevice(message, connectionId) < 0) {
    postEvent<EVT_UNBIND_DEVICE>(device);
    return;
  }
  insertBoundDevice(address, connectionId);
}

// Finds a free port, records the device, connects a socket to the listener and gives that socket
// to the kernel. Returns the port, or a negative value with no table entry left behind.
int LinuxClientDriver::bindDevice(const std::uint8_t* message, std::uint16_t connectionId) {
  const std::uint32_t address = messageAddress(message);
  // A repeated acknowledgement must not leave the old port attached with nobody to free it.
  if (auto previous = takeDevice(address, connectionId)) detachDevice(std::move(previous));

  const std::uint32_t speed = speedCode(message[kBindAckSpeed]);
  // Looked up by speed, and before anything is recorded or opened, so this failure has nothing to
  // undo.
  const int port = sysfs->usbip_vhci_get_free_port(speed);
  if (port < 0) return port;
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    logErrno("socket create failed, error %lu (%s)");
    return -1;
  }
  // The record goes in before the attach: the kernel may send requests the moment the
  // attach is written, and each of them looks its device up.
  auto device = std::make_unique<AttachedDevice>();
  device->port = port;
  const std::uint64_t total = messageTotalSize(message);
  if (total > kBindAckDescriptors) {
    // Copies what the message has, up to the size of the array: a total of 56 bytes gives 56 - 38
    // = 18 descriptor bytes.
    const auto available = static_cast<std::size_t>(
        std::min<std::uint64_t>(total - kBindAckDescriptors, AttachedDevice::kDescriptorBytes));
    std::copy_n(message + kBindAckDescriptors, available, device->descriptors.begin());
  }
  {
    std::lock_guard<std::recursive_mutex> lock(deviceTableMutex);
    deviceTable[deviceKey(address, connectionId)] = std::move(device);
  }
  int result = -1;
  socklen_t length = 0;
  const sockaddr_un listenerAddress = UsbipListener::address(length);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&listenerAddress), length) != 0) {
    logErrno("connect failed, error %lu (%s)");
  } else {
    // Device id 0 names no device: the kernel's requests for it could never be relayed.
    const std::uint8_t devid = compressAddress(address, connectionId);
    if (devid != 0 && sysfs->usbip_vhci_attach_device(port, socket, devid, speed) == 0) {
      result = port;
    } else {
      wxLogError("Error attaching remote device %u to vhci_hcd virtual port %d", address, port);
    }
  }
  // Takes back the entry made before the attach. No detach is needed, since the kernel did not
  // take the port.
  if (result < 0) takeDevice(address, connectionId);
  // Once attached, the controller holds its own reference to the socket.
  if ((usbipKeepSockets & kKeepAttachSocket) == 0 || result < 0) ::close(socket);
  return result;
}

void LinuxClientDriver::handleDeviceUnbindAckMsg(const std::uint8_t* message,
                                                 std::uint16_t connectionId) {
  const std::uint32_t address = messageAddress(message);
  // A repeated acknowledgement finds no entry and detaches nothing, so a port since given to
  // another device is left alone.
  if (auto device = takeDevice(address, connectionId)) detachDevice(std::move(device));
  removeBoundDevice(address, connectionId);
}

// Takes ownership: the record is freed on return even when the detach fails, which is only logged.
// Callers take the entry out of the table first, so lookups no longer find the device.
void LinuxClientDriver::detachDevice(std::unique_ptr<AttachedDevice> device) {
  if (sysfs->usbip_vhci_detach_device(device->port) < 0) {
    wxLogError("Failed to detach device from vhci_hcd");
  }
}

// Finding and erasing under one lock means only one caller gets the record, so a port is detached
// once per attach.
std::unique_ptr<AttachedDevice> LinuxClientDriver::takeDevice(std::uint32_t address,
                                                              std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(deviceTableMutex);
  const auto found = deviceTable.find(deviceKey(address, connectionId));
  if (found == deviceTable.end()) return nullptr;
  std::unique_ptr<AttachedDevice> device = std::move(found->second);
  deviceTable.erase(found);
  return device;
}

// The configuration set here selects which descriptors lookupEndpointType searches. An unknown
// device is ignored.
void LinuxClientDriver::setDeviceConfiguration(std::uint32_t address, std::uint16_t connectionId,
                                               std::int32_t configuration) {
  std::lock_guard<std::recursive_mutex> lock(deviceTableMutex);
  const auto found = deviceTable.find(deviceKey(address, connectionId));
  if (found == deviceTable.end()) return;
  found->second->configuration = configuration;
  // The cached types belong to the old configuration's endpoints.
  found->second->endpointTypes.clear();
}

std::uint8_t LinuxClientDriver::lookupEndpointType(std::uint32_t devid, std::uint32_t direction,
                                                   std::uint32_t ep) {
  // Endpoint 0 is the control endpoint of every USB device, so it needs neither table nor
  // descriptors.
  if (ep == 0) return PIPE_CONTROL;
  std::lock_guard<std::recursive_mutex> lock(deviceTableMutex);
  // The address table's lock is taken inside the device table's here; taking them the other way
  // round elsewhere could deadlock.
  const CompressedAddressSlot slot = lookupCompressedAddress(devid & 0xFF);
  const auto found = deviceTable.find(deviceKey(slot.address, slot.connectionId));
  if (found == deviceTable.end()) return PIPE_UNKNOWN;
  AttachedDevice& device = *found->second;
  // The direction becomes bit 7, as in a descriptor's endpoint address: direction 1 with endpoint
  // 2 gives 0x82.
  const auto endpoint = static_cast<std::uint8_t>((direction << 7 | ep) & 0xFF);
  const auto cached = device.endpointTypes.find(endpoint);
  if (cached != device.endpointTypes.end()) return cached->second;
  const std::uint8_t type = endpointPipeType(device.configuration, device.descriptors.data(),
                                             device.descriptors.size(), endpoint);
  // An unknown type is not cached, so the next call searches the descriptors again.
  if (type != PIPE_UNKNOWN) device.endpointTypes.emplace(endpoint, type);
  return type;
}

wxString LinuxClientDriver::get_device_usb_path(std::uint32_t address, std::uint16_t connectionId) {
  // There is no sysfs access before start has run.
  if (!sysfs) return wxString();
  const std::uint8_t devid = compressAddress(address, connectionId);
  const std::string busId = sysfs->findBusId(devid, address, connectionId);
  // Both cases count as having no path, and no event is posted. Otherwise the path is both posted
  // and returned.
  if (busId.empty() || busId == "0-0") return wxString();
  AddressConnIdStringPayload path;
  path.address = address;
  path.connectionId = connectionId;
  path.string = textFromUtf8OrEmpty(busId);
  postEvent<EVT_DEVICE_USB_PATH>(path);
  return path.string;
}
