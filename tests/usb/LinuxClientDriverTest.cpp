// The Linux driver against controller files that the test lays out itself (plain files on a
// private tmpfs: every write succeeds and the status never changes): its start, how bind and
// unbind acknowledgements become attach and detach requests, and the endpoint lookups.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BindAcks.h"
#include "KernelSide.h"
#include "PrivatePlatformDirectory.h"
#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/EventLoop.h"
#include "usb/LinuxClientDriver.h"
#include "usb/TransferRequests.h"

namespace {

using bindacks::bindAck;
using bindacks::bindAckWithEndpoints;

// Any release from 4.13 on lets the driver take super-speed devices; the test that needs the
// refusal passes an older string of its own.
constexpr const char* kNewKernel = "6.1.0-18-amd64";

// 8 high-speed ports, then 8 super-speed ports, all free.
std::string statusWithHub() {
  // Port numbers run on across both kinds, 0 to 7 high-speed and 8 to 15 super-speed, so a test
  // can tell the kind from the port alone. Rows have one fixed width, which lets a test overwrite
  // a single row in place.
  std::string text = "hub port sta spd dev      sockfd local_busid\n";
  for (int port = 0; port < 16; ++port) {
    char line[80];
    std::snprintf(line, sizeof line, "%s  %04d 004 000 00000000 000000 0-0\n",
                  port < 8 ? "hs" : "ss", port);
    text += line;
  }
  return text;
}

// The layout with no hub column: a row starts at the port number and its socket field is 16 digits
// wide. It offers no super-speed rows.
std::string statusWithoutHub() {
  std::string text = "port sta spd dev      socket           local_busid\n";
  for (int port = 0; port < 8; ++port) {
    char line[80];
    std::snprintf(line, sizeof line, "%04d 004 000 00000000 0000000000000000 0-0\n", port);
    text += line;
  }
  return text;
}

// The four numbers of an attach request, in the order the driver writes them: port, descriptor,
// compressed address, speed code.
struct AttachLine {
  unsigned port = 0;
  int socket = 0;
  unsigned devid = 0;
  unsigned speed = 0;
};

// A test lays out a controller, starts the driver, puts messages as a hub link would, and then
// reads the attach and detach files and the events collected in the vectors below.
class LinuxDriver : public testing::Test {
 protected:
  void SetUp() override {
    if (!platform.ready()) GTEST_SKIP() << "needs in_private_sysfs.sh";
    // Events left over from an earlier test are delivered before the handlers are bound, so they
    // cannot land in this test's vectors.
    deliverQueuedEvents();
    // The walk positions are reset through a static call: they belong to no driver object, so a
    // new driver alone would not start them afresh.
    VhciSysfs::resetWalkPositions();
    bindings.bind(EVT_UNBIND_DEVICE, &LinuxDriver::onUnbindDevice, this);
    bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &LinuxDriver::onMessageBox, this);
    bindings.bind(EVT_DEVICE_USB_PATH, &LinuxDriver::onUsbPath, this);
  }
  // GoogleTest calls this after a skipped SetUp too, so it must cope with no driver. The handlers
  // stay bound until the driver has stopped.
  void TearDown() override {
    stopDriver();
    bindings.unbindAll();
  }

  // Files are written afresh, so an untouched attach or detach file reads as empty text. A null
  // nports writes no file but does not remove one from an earlier call either.
  void layOut(const std::string& directory, const std::string& status, const char* nports) {
    ::mkdir(PrivatePlatformDirectory::path(directory).c_str(), 0755);
    PrivatePlatformDirectory::write(directory + "/status", status);
    if (nports) PrivatePlatformDirectory::write(directory + "/nports", nports);
    PrivatePlatformDirectory::write(directory + "/attach", "");
    PrivatePlatformDirectory::write(directory + "/detach", "");
  }
  void layOutNewController() { layOut("vhci_hcd.0", statusWithHub(), "16"); }

  bool startDriver(const std::string& release = kNewKernel) {
    // The release is captured by value, so the callback stays usable after this function's
    // argument is gone. A driver still running must go through stopDriver first, because the
    // assignment would destroy it without calling stop.
    driver = std::make_unique<LinuxClientDriver>(
        &app, false, [release] { return std::optional<std::string>(release); });
    return driver->start(&app);
  }
  void stopDriver() {
    if (!driver) return;
    driver->stop();
    driver.reset();
  }

  // Puts the message and waits, delivering events, until `done` holds.
  bool put(MessageBuffer message, std::uint16_t connectionId, const std::function<bool()>& done) {
    driver->driverTxPut(std::move(message), connectionId);
    return deliverEventsUntil(done);
  }
  std::function<bool()> usedDevices(int count) {
    return [this, count] { return driver->getUsedDeviceCount() == count; };
  }

  // A missing or empty file leaves all fields zero, which cannot be told from port 0. Tests that
  // expect no attach therefore compare the file's text.
  static AttachLine lastAttach(const char* directory = "vhci_hcd.0") {
    AttachLine line;
    const std::string text = PrivatePlatformDirectory::read(std::string(directory) + "/attach");
    std::sscanf(text.c_str(), "%u %d %u %u", &line.port, &line.socket, &line.devid, &line.speed);
    return line;
  }
  // Bound to vhci_hcd.0, so it suits tests that use layOutNewController. Empty text means that no
  // detach was written.
  static std::string lastDetach() { return PrivatePlatformDirectory::read("vhci_hcd.0/detach"); }

  void onUnbindDevice(wxThreadEvent& event) {
    if (auto device = takePayload<EVT_UNBIND_DEVICE>(event)) {
      unbinds.emplace_back(device->address, device->connectionId);
    }
  }
  void onMessageBox(wxThreadEvent& event) {
    if (auto box = takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event)) boxes.push_back(*box);
  }
  void onUsbPath(wxThreadEvent& event) {
    if (auto path = takePayload<EVT_DEVICE_USB_PATH>(event)) usbPaths.push_back(path->string);
  }

  // The order of these members matters: app is built from dir's path, and since members are
  // destroyed in reverse, the driver goes before the platform files and before the application it
  // was given.
  TempDir dir;
  StandaloneApplication app{dir.path()};
  PrivatePlatformDirectory platform;
  std::unique_ptr<LinuxClientDriver> driver;
  EventBindings bindings;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> unbinds;
  std::vector<MessageBoxEvent> boxes;
  std::vector<wxString> usbPaths;

};

}  // namespace

// A start without slots still succeeds; only the log tells the cases apart. The status file has 16
// rows throughout, and the activated count is half of nports: 16 gives 8, and 32 gives 16 despite
// its trailing newline.
TEST_F(LinuxDriver, StartReportsTheSlotCount) {
  struct Case {
    const char* nports;  // null: no file
    const char* logged;
  };
  for (const Case& test : {Case{"16", "Activated only 8 virtual USB devices!"},
                           Case{"32\n", "Activated 16 virtual USB devices."},
                           Case{nullptr, "No USB device slots found! (vhci-hcd driver not loaded?)"},
                           Case{"0", "No USB device slots found!"}}) {
    // A fresh log for each case, so that a line from the case before cannot satisfy the check.
    CapturingLog log;
    ::unlink(PrivatePlatformDirectory::path("vhci_hcd.0/nports").c_str());
    // Because a null nports leaves an old file alone, the unlink above is what makes the third
    // case a missing file instead of the second case's 32.
    layOut("vhci_hcd.0", statusWithHub(), test.nports);
    EXPECT_TRUE(startDriver()) << test.logged;
    EXPECT_TRUE(log.contains(test.logged)) << test.logged;
    stopDriver();
  }
}

TEST_F(LinuxDriver, AFailedKernelReleaseFailsTheStart) {
  CapturingLog log;
  layOutNewController();
  driver = std::make_unique<LinuxClientDriver>(&app, false, [] {
    // The callback reports failure as uname does, through errno, and the driver has to log that
    // value before another call overwrites it.
    errno = EFAULT;
    return std::optional<std::string>();
  });
  EXPECT_FALSE(driver->start(&app));
  EXPECT_TRUE(log.contains(wxString::Format("Error %d calling uname, %s", EFAULT,
                                            std::strerror(EFAULT))));
  // Dropped without stop, since the start failed; TearDown then finds no driver and does not stop
  // it either.
  driver.reset();
}

TEST_F(LinuxDriver, SpeedBytesBecomeTheControllersSpeedCodes) {
  layOutNewController();
  ASSERT_TRUE(startDriver());
  struct Case {
    std::int8_t hubSpeed;
    unsigned speedCode;
    bool superSpeedPort;
  };
  int attached = 0;
  // Hub speeds 0, 1 and 2 become 1, 2 and 3, the kernel's codes for low, full and high speed. Both
  // 3 and 7 become 5, its code for super speed, and must land on a port from 8 up.
  for (const Case& test : {Case{0, 1, false}, Case{1, 2, false}, Case{2, 3, false},
                           Case{3, 5, true}, Case{7, 5, true}}) {
    // The counter also makes the device addresses distinct, 101 to 105, and is the number of used
    // devices to wait for.
    ++attached;
    ASSERT_TRUE(put(bindAck(100 + attached, test.hubSpeed), 1, usedDevices(attached)))
        << int{test.hubSpeed};
    const AttachLine line = lastAttach();
    EXPECT_EQ(line.speed, test.speedCode) << int{test.hubSpeed};
    EXPECT_EQ(line.port >= 8, test.superSpeedPort) << int{test.hubSpeed};
    // Compressed addresses are handed out from 4 on.
    EXPECT_EQ(line.devid, 3u + static_cast<unsigned>(attached));
  }
  EXPECT_TRUE(unbinds.empty());
}

TEST_F(LinuxDriver, SuperSpeedBeforeKernelFourThirteenIsRefused) {
  CapturingLog log;
  layOut("vhci_hcd", statusWithoutHub(), "8");
  ASSERT_TRUE(startDriver("4.12.14-lp151.28-default"));
  // The wait ends with the message box, so the unbind checked next has to be delivered no later
  // than the box.
  ASSERT_TRUE(put(bindAck(7, 3, "Fast Disk"), 2, [&] { return !boxes.empty(); }));
  EXPECT_EQ(unbinds, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{7, 2}}));
  EXPECT_EQ(boxes[0].style, 260);
  EXPECT_EQ(boxes[0].message,
            "\"Fast Disk\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port before "
            "using.\nOR use Linux kernel 4.13 or later");
  EXPECT_TRUE(log.contains("\"Fast Disk\" is a USB 3.0 device, please plug it into a USB 2.0 hub "
                           "or port, OR use Linux kernel 4.13 or later"));
  // The refusal comes before the controller is touched: the file is still empty, as layOut left
  // it.
  EXPECT_EQ(PrivatePlatformDirectory::read("vhci_hcd/attach"), "");

  // The same kernel still takes a high-speed device, and the unbind count stays at the one
  // refusal.
  ASSERT_TRUE(put(bindAck(8, 2), 2, usedDevices(1)));
  EXPECT_EQ(lastAttach("vhci_hcd").speed, 3u);
  EXPECT_EQ(unbinds.size(), 1u);

  // An acknowledgement cut before its name: the name is empty, nothing is read past the end.
  MessageBuffer cut = allocateMessage(MSG_DEVICE_BIND_ACK, 9, 5);
  // Byte 37 holds the speed. A 3 here leads to the refusal, whose text needs the missing name.
  cut[37] = 3;
  // Without this the wait would end at once on the box of the first device.
  boxes.clear();
  ASSERT_TRUE(put(std::move(cut), 2, [&] { return !boxes.empty(); }));
  EXPECT_TRUE(boxes[0].message.StartsWith("\"\" is a USB 3.0 device"));
}

TEST_F(LinuxDriver, WithNoCompressedAddressLeftTheDeviceIsReleasedUnattached) {
  layOutNewController();
  ASSERT_TRUE(startDriver());
  // Compressed addresses start at 4, so 251 pairs use up 4 to 254. The next request gets 0, which
  // means that none is left.
  for (std::uint32_t address = 0; address < 251; ++address) driver->compressAddress(address, 9);
  ASSERT_EQ(driver->compressAddress(1000, 9), 0);
  ASSERT_TRUE(put(bindAck(5, 2), 1, [&] { return !unbinds.empty(); }));
  EXPECT_EQ(unbinds[0], std::make_pair(std::uint32_t{5}, std::uint16_t{1}));
  EXPECT_EQ(PrivatePlatformDirectory::read("vhci_hcd.0/attach"), "");
  EXPECT_EQ(driver->getUsedDeviceCount(), 0);
  // The refused device is not kept in the driver's list, so a later lookup of the pair finds
  // nothing.
  EXPECT_EQ(driver->takeDevice(5, 1), nullptr);
}

TEST_F(LinuxDriver, AClosedConnectionDetachesTheDevicesItsUnbindsMissed) {
  layOutNewController();
  ASSERT_TRUE(startDriver());
  ASSERT_TRUE(put(bindAck(5, 2), 3, usedDevices(1)));
  const AttachLine attached = lastAttach();
  // The notice alone, as when the device's acknowledgement came after the walk of the
  // connection's devices.
  ASSERT_TRUE(put(allocateMessage(MSG_CONNECTION_CLOSED, 3, 0), 3, usedDevices(0)));
  // The detach request is the bare port number in decimal, with no newline.
  EXPECT_EQ(lastDetach(), std::to_string(attached.port));
  EXPECT_EQ(driver->takeDevice(5, 3), nullptr);
  // Its address is free again for the next pair.
  EXPECT_EQ(driver->compressAddress(77, 4), attached.devid);
}

TEST_F(LinuxDriver, AnUnbindForADeviceNotAttachedChangesNothing) {
  layOutNewController();
  ASSERT_TRUE(startDriver());
  ASSERT_TRUE(put(bindAck(5, 2), 1, usedDevices(1)));
  // Two near misses: the right connection with another address, then the right address on another
  // connection. A device is found by both together.
  driver->driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, 6, 0), 1);
  driver->driverTxPut(allocateMessage(MSG_DEVICE_UNBIND_ACK, 5, 0), 2);
  // Handled in order: once a later device is attached, both unbinds are done.
  ASSERT_TRUE(put(bindAck(9, 2), 1, usedDevices(2)));
  EXPECT_EQ(lastDetach(), "");
  EXPECT_NE(driver->takeDevice(5, 1), nullptr);
}

TEST_F(LinuxDriver, EndpointTypesFollowTheCurrentConfiguration) {
  layOutNewController();
  ASSERT_TRUE(startDriver());
  ASSERT_TRUE(put(bindAckWithEndpoints(5), 1, usedDevices(1)));
  // Endpoint lookups take the compressed address from the attach line, while
  // setDeviceConfiguration takes the hub's own address and connection.
  const std::uint32_t devid = lastAttach().devid;
  // The direction is part of the lookup, so IN 1 and OUT 1 are different endpoints. The result 4
  // means no such endpoint; it lies just past the kernel's four pipe types, 0 to 3.
  EXPECT_EQ(driver->lookupEndpointType(devid, USBIP_DIR_IN, 1), PIPE_BULK);
  EXPECT_EQ(driver->lookupEndpointType(devid, USBIP_DIR_OUT, 1), 4);  // 0x01 is not there
  // The cached type must not outlive the configuration it was found in.
  driver->setDeviceConfiguration(5, 1, 2);
  EXPECT_EQ(driver->lookupEndpointType(devid, USBIP_DIR_IN, 1), PIPE_INTERRUPT);
  driver->setDeviceConfiguration(5, 1, 3);
  EXPECT_EQ(driver->lookupEndpointType(devid, USBIP_DIR_IN, 1), 4);
  // Endpoint 0 is control for any device, attached or not.
  EXPECT_EQ(driver->lookupEndpointType(200, USBIP_DIR_IN, 0), PIPE_CONTROL);
  EXPECT_EQ(driver->lookupEndpointType(200, USBIP_DIR_IN, 1), 4);
}

TEST_F(LinuxDriver, TheUsbPathIsTheBusIdOfTheDevicesPort) {
  layOutNewController();
  ASSERT_TRUE(startDriver());
  // No device is bound here: the path lookup needs the pair's compressed address and a status row
  // that carries it.
  const std::uint8_t devid = driver->compressAddress(5, 1);
  std::string status = statusWithHub();
  char line[80];
  // The status file holds the address as eight hex digits, so the first one handed out, 4, reads
  // 00000004.
  std::snprintf(line, sizeof line, "hs  0002 006 003 %08x 000011 3-3\n", devid);
  // The new row is exactly as long as the one it replaces, so the rows after it stay whole.
  status.replace(status.find("hs  0002"), std::string(line).size(), line);
  PrivatePlatformDirectory::write("vhci_hcd.0/status", status);
  EXPECT_EQ(driver->get_device_usb_path(5, 1), "3-3");
  // Another device has a free port's "0-0" only, or no line at all.
  EXPECT_EQ(driver->get_device_usb_path(6, 1), "");
  deliverQueuedEvents();
  // One event for two lookups: the one that found no path posted nothing.
  EXPECT_EQ(usbPaths, (std::vector<wxString>{"3-3"}));
}

TEST_F(LinuxDriver, RequestsThatCannotReachAHubAreAnsweredAtOnce) {
  CapturingLog log;
  layOutNewController();
  ASSERT_TRUE(startDriver());
  // The acknowledgement names connection 1, but no hub is connected, so the device is attached and
  // yet has nowhere to send its requests.
  ASSERT_TRUE(put(bindAckWithEndpoints(5), 1, usedDevices(1)));
  const std::uint32_t devid = lastAttach().devid;
  // The test plays the controller's end of the device's stream.
  const int kernel = kernelside::connectToListener();
  ASSERT_GE(kernel, 0);
  using kernelside::Submit;
  // The setup bytes are little-endian as on the wire: 0x80, 6, 0, 1 asks for descriptor 0x0100,
  // the device descriptor, and 18 is its length. The status -19 is -ENODEV.
  struct Case {
    const char* name;
    Submit request;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"SET_ADDRESS, answered here", Submit{1, devid, USBIP_DIR_OUT, 0, 0, 0, {0, 5, 9}}, 0},
      {"GET_DESCRIPTOR without a connection",
       Submit{2, devid, USBIP_DIR_IN, 0, 18, 0, {0x80, 6, 0, 1, 0, 0, 18, 0}}, -19},
      {"bulk IN without a connection", Submit{3, devid, USBIP_DIR_IN, 1, 512, 0, {}}, -19},
      {"an endpoint the device lacks", Submit{4, devid, USBIP_DIR_IN, 7, 8, 0, {}}, -19},
      {"a device not attached", Submit{5, 200, USBIP_DIR_IN, 1, 8, 0, {}}, -19},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(kernelside::sendAll(kernel, kernelside::submit(test.request))) << test.name;
    const auto reply = kernelside::readReply(kernel, true);
    ASSERT_TRUE(reply) << test.name;
    EXPECT_EQ(reply->command, USBIP_RET_SUBMIT) << test.name;
    // The kernel matches a reply to its request by this number, so a failure must carry it back as
    // well.
    EXPECT_EQ(reply->seqnum, test.request.seqnum) << test.name;
    EXPECT_EQ(reply->status, test.status) << test.name;
    EXPECT_EQ(reply->actualLength, 0) << test.name;
  }
  EXPECT_TRUE(log.contains(wxString::Format("Unknown endpoint type for device %u, ep 7!", devid)));
  // An unlink of a request that has no record is not answered: the next reply is the
  // next request's.
  ASSERT_TRUE(kernelside::sendAll(kernel, kernelside::unlink(6, devid, 3)));
  ASSERT_TRUE(kernelside::sendAll(
      kernel, kernelside::submit(Submit{7, devid, USBIP_DIR_OUT, 0, 0, 0, {0, 5, 9}})));
  const auto next = kernelside::readReply(kernel, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seqnum, 7u);
  ::close(kernel);
}
