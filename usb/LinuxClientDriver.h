#pragma once
// The client driver for Linux: attaches every device a hub has bound to this client to a port
// of the kernel's USB/IP virtual host controller (vhci_hcd), and detaches it again when the
// hub releases it, when its connection closes or when the driver stops. The kernel then talks
// usbip to the device over a local socket, which the relay carries to and from the hub.
//
// Threads: construction, start, stop, the kernel checks and get_device_usb_path on the main
// thread; one transmit thread, the only consumer of the driver-bound queue and the only one
// that attaches and detaches; the listener's reader thread and the hub link threads that
// serve devices read the device table; the hub link threads turn transfer completions into
// the kernel's replies.
// Locks: the device-table mutex may be held while the address table's lock is taken, never
// the reverse; the bound-device mutex is never held together with the device-table mutex.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AttachedDevice.h"
#include "ClientDriverBase.h"
#include "PendingRequestTable.h"
#include "UsbipListener.h"
#include "UsbipReply.h"
#include "UsbipRequestSink.h"
#include "VhciSysfs.h"

class LinuxClientDriver : public ClientDriverBase, private UsbipRequestSink {
 public:
  // The running kernel's release ("6.1.0-18-amd64"), or none with errno set.
  using KernelReleaseReader = std::function<std::optional<std::string>()>;
  static std::optional<std::string> readKernelRelease();

  // Reads "/General/UsbipOldBehavior", "/General/UsbipKeepSockets" and
  // "/General/UsbipWalkStatus" once.
  LinuxClientDriver(Application* application, bool runningAsService,
                    KernelReleaseReader kernelRelease = readKernelRelease);
  ~LinuxClientDriver() override;

  bool start(Application* application) override;
  // Answers the kernel on the calling link's thread: a completion waits for no attach or
  // detach, and a queue between would only add a thread's wake-up to each request. The
  // replies to one device go out in one write.
  void completeTransfers(std::vector<MessageBuffer>& completions, std::uint16_t connectionId) override;
  void stop() override;
  wxString get_device_usb_path(std::uint32_t address, std::uint16_t connectionId) override;

  // Removes the device's record and hands it over; none when it is not attached.
  std::unique_ptr<AttachedDevice> takeDevice(std::uint32_t address, std::uint16_t connectionId);
  // After a SET_CONFIGURATION the device accepted: later endpoint lookups use this one.
  void setDeviceConfiguration(std::uint32_t address, std::uint16_t connectionId,
                              std::int32_t configuration);
  // The pipe type of an endpoint of an attached device (PIPE_* or 4 when unknown); endpoint 0
  // is control without a lookup. Any thread.
  std::uint8_t lookupEndpointType(std::uint32_t devid, std::uint32_t direction, std::uint32_t ep);

  // The kernel checks, run by the engine before anything of the bridge exists.
  static bool driverCheckAvailable();
  // Whether the controller's files are there and usable, after loading the kernel module
  // when they are not; false also tells the user why (message boxes). The controller's
  // directory follows the running kernel's release.
  static bool checkDriver(const KernelReleaseReader& kernelRelease = readKernelRelease);
  static bool checkDriverAccess(bool quiet,
                                const KernelReleaseReader& kernelRelease = readKernelRelease);
  // Runs "/sbin/modprobe vhci-hcd" and gives its wait status; its output is dropped. It is
  // ended with all it started (runBoundedChild) when it has not ended within
  // kModuleLoadLimit, or once an exit signal has come while the program starts.
  static int loadDriverModule();
  // A loader takes a moment; one that takes this long is stuck. Well inside the time a
  // headless start is given to report (ServiceDaemon), so that it reports why.
  static constexpr std::chrono::seconds kModuleLoadLimit{20};
  static wxString driverNotLoadedMessage();

  static constexpr std::uint32_t kKeepAttachSocket = 1;
  static constexpr std::uint32_t kKeepReceiveSockets = 2;

 private:
  // The request side of the relay, on the listener's reader thread or the device's link thread.
  bool translateCmdSubmitToQuelmar(const UsbipCmdSubmit& header, const std::uint8_t* outData,
                                   const std::uint8_t* packetDescriptors,
                                   const std::shared_ptr<DeviceSocket>& socket) override;
  bool translateUnlinkSubmitToQuelmar(const UsbipCmdUnlink& header,
                                      const std::shared_ptr<DeviceSocket>& socket) override;
  void streamEnded(const DeviceSocket& socket) override;
  std::optional<std::uint16_t> linkOfDevice(std::uint32_t devid) override;
  std::unique_ptr<LinkDeviceSockets> serveDevicesOnLink(std::uint16_t connectionId) override;
  bool translateUSBIPCtrlRequestToQuelmar(const UsbipCmdSubmit& header,
                                          const CompressedAddressSlot& device,
                                          const std::uint8_t* outData,
                                          const std::shared_ptr<DeviceSocket>& socket);
  // Records the request, then hands its message towards the device's hub; a request that
  // cannot reach its hub is answered at once, so that the kernel never waits for it.
  void forwardRequest(MessageBuffer message, const CompressedAddressSlot& device,
                      PendingRequest request);
  // A request whose acknowledgement came, with the kernel's reply to it.
  struct Answer {
    PendingRequest request;
    UsbipReply reply;
  };
  // The reply side, on a link's thread or the transmit thread: an acknowledgement becomes the
  // kernel's reply; none when it answers no request still waiting.
  void translateToUSBIP(const std::uint8_t* message, std::uint16_t connectionId);
  std::optional<Answer> answerTo(const std::uint8_t* message, std::uint16_t connectionId);
  static void writeReply(const PendingRequest& request, const UsbipReply& reply);
  // The replies to one device, in one write.
  static void writeReplies(DeviceSocket& socket, const std::vector<const UsbipReply*>& replies);
  static std::size_t replySize(const UsbipReply& reply);
  static void appendReplyParts(const UsbipReply& reply, std::vector<iovec>& parts);
  static void logReplyFailure(const UsbipReply& reply, std::size_t written, int error);

  void driverTxThreadRoutine();
  void handleConnectionClosed(std::uint16_t connectionId);
  void handleDeviceBindAckMsg(const std::uint8_t* message, std::uint16_t connectionId);
  // The vhci port, or a negative value when the device could not be attached.
  int bindDevice(const std::uint8_t* message, std::uint16_t connectionId);
  void handleDeviceUnbindAckMsg(const std::uint8_t* message, std::uint16_t connectionId);
  void detachDevice(std::unique_ptr<AttachedDevice> device);
  bool attachesSuperSpeed() const;

  const KernelReleaseReader kernelRelease;
  const std::int32_t usbipOldBehavior;
  const std::int32_t usbipKeepSockets;
  const std::int32_t usbipWalkStatus;
  std::int32_t nports = 0;
  std::int32_t kernelMajor = 0;
  std::int32_t kernelMinor = 0;
  std::optional<VhciSysfs> sysfs;
  std::unique_ptr<UsbipListener> listener;
  std::thread driverTxThread;
  PendingRequestTable pendingRequests;
  // (connection id << 32) | hub device address.
  std::recursive_mutex deviceTableMutex;
  std::unordered_map<std::uint64_t, std::unique_ptr<AttachedDevice>> deviceTable;
};
