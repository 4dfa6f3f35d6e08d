// What the hub tree shows for each record: hub labels, icons and order classes, the usage
// suffix of devices and groups, device labels, types and icons.
#include <gtest/gtest.h>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/Language.h"
#include "gui/TreeLabels.h"

namespace {

ConnectionEvent hubOf(const char* local, const char* server, const char* serial, std::int32_t state,
                      bool secure = true) {
  ConnectionEvent hub;
  hub.localName = local;
  hub.serverName = server;
  hub.serverSerial = serial;
  hub.host = "10.0.0.7";
  hub.port = 18574;
  hub.state = state;
  hub.secure = secure;
  return hub;
}

DeviceEvent deviceOf(const char* product, std::uint8_t interfaceClass, std::uint8_t protocol = 0,
                     std::uint8_t configurations = 1) {
  DeviceEvent device;
  device.product = product;
  device.idVendor = 0x1209;
  device.idProduct = 0x00ab;
  device.firstInterfaceClass = interfaceClass;
  device.firstInterfaceProtocol = protocol;
  device.numConfigurations = configurations;
  return device;
}

class TreeLabels : public testing::Test {
 protected:
  void SetUp() override { setLanguage("EN-US"); }
};

}  // namespace

TEST_F(TreeLabels, HubsAreNamedLabelledAndIconedByState) {
  struct Case {
    ConnectionEvent hub;
    const char* label;
    int image;
    int sortClass;
  };
  const Case cases[] = {
      {hubOf("Bench", "hub1.local", "S1", CONN_STATE_ACTIVE), "Bench", kImageHubSecure, 0},
      {hubOf("", "hub1.local", "S1", CONN_STATE_ACTIVE, false), "hub1.local", kImageHubUnencrypted,
       0},
      {hubOf("", "", "S1", CONN_STATE_WAITING), "Connecting to S1...", kImageHubConnecting, 1},
      {hubOf("", "", "", CONN_STATE_CONNECTING), "Connecting to 10.0.0.7:18574...",
       kImageHubConnecting, 1},
      {hubOf("", "", "S1", CONN_STATE_AUTHENTICATING), "Connecting to S1...", kImageHubConnecting,
       1},
      {hubOf("", "", "S1", CONN_STATE_CLOSED), "S1", kImageHubClosed, 2},
      {hubOf("", "", "S1", CONN_STATE_FAILED), "S1", kImageHubClosed, 2},
      {hubOf("", "", "S1", 0), "S1", kImageHubClosed, 2},
      {hubOf("", "", "S1", 9), "S1", kImageHubClosed, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hubLabel(c.hub), c.label);
    EXPECT_EQ(hubImageIndex(c.hub), c.image);
    EXPECT_EQ(hubSortClass(c.hub.state), c.sortClass);
  }
}

TEST_F(TreeLabels, TheUsageSuffixSaysWhoUsesADeviceOrGroup) {
  DeviceEvent device = deviceOf("Stick", 8);
  device.connectionUUID[0] = 1;
  device.boundConnectionUUID[0] = 2;
  device.clientId = "alice (Lab desk)";
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "") << "not in use";
  device.state = 2;
  device.boundClientHostname = "lab-pc";
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "(In use by alice at lab-pc)");
  device.boundClientHostname.clear();
  device.boundConnectionIp = {192, 168, 1, 20};
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "(In use by alice at 192.168.1.20)");
  device.boundConnectionIp = {};
  device.boundConnectionIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "(In use by alice at fe80::1)");
  // What the hub reports is text, never a format.
  device.clientId = "%s%n%d";
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "(In use by %s%n%d at fe80::1)");
  device.hideClientInfo = true;
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "(In use elsewhere)");
  device.boundConnectionUUID = device.connectionUUID;
  EXPECT_EQ(usageSuffix(usageFactsOf(device)), "(In use by you)");

  GroupEvent group;
  group.state = 2;
  group.nickname = "Desk";
  EXPECT_EQ(groupLabel(group), "Desk (In use by you)");
  group.localName = "Mine";
  group.state = 1;
  EXPECT_EQ(groupLabel(group), "Mine ");
  EXPECT_EQ(groupUsageText(group), "");
}

TEST_F(TreeLabels, DeviceTypesAndIconsFollowTheProductAndTheFirstInterface) {
  struct Case {
    DeviceEvent device;
    int image;
    const char* type;
  };
  DeviceEvent logitech = deviceOf("Camera", 0xff);
  logitech.idVendor = 0x046D;
  logitech.idProduct = 0x082C;
  const Case cases[] = {
      {deviceOf("Apple iPhone", 8), kImagePhone, "Apple iPhone"},
      {deviceOf("my ipad mini", 6), kImagePhone, "my ipad mini"},
      {logitech, kImageWebcam, "Unknown"},
      {deviceOf("USB Bluetooth dongle", 224), kImageBluetooth, "USB Bluetooth dongle"},
      {deviceOf("Two configs", 8, 0, 2), kImageUnknownDevice, "Unknown"},
      {deviceOf("Speaker", 1), kImageAudio, "Audio"},
      {deviceOf("Serial", 2), kImageCommunication, "Communication"},
      {deviceOf("CDC data", 10), kImageCommunication, "Unknown"},
      {deviceOf("Data modem", 10), kImageCommunication, "Modem"},
      {deviceOf("Mouse", 3, 2), kImageMouse, "Mouse"},
      {deviceOf("Keys", 3, 1), kImageKeyboard, "Keyboard"},
      {deviceOf("Token", 3, 0), kImageHidSmartcard, "Smartcard"},
      {deviceOf("Pad", 3, 5), kImageUnknownDevice, "Unknown"},
      {deviceOf("Printer", 7), kImagePrinter, "Printer"},
      {deviceOf("Stick", 8), kImageMassStorage, "Mass storage"},
      {deviceOf("Reader", 11), kImageSmartcard, "Smartcard"},
      {deviceOf("Cam", 14), kImageWebcam, "Webcam"},
      {deviceOf("GSM MODEM", 0xff), kImageModem, "Modem"},
      {deviceOf("Gadget", 0xff), kImageUnknownDevice, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.product);
    EXPECT_EQ(deviceImageIndex(c.device), c.image);
    EXPECT_EQ(deviceTypeText(c.device), c.type);
  }
}

TEST_F(TreeLabels, ADeviceIsNamedByItsFirstNameThatIsNotBlank) {
  DeviceEvent device = deviceOf("Stick  ", 8);
  device.deviceSerial = "SN9";
  EXPECT_EQ(deviceLabel(device), "Stick ");
  device.nickname = "Backup\t";
  EXPECT_EQ(deviceLabel(device), "Backup ");
  device.localName = " Mine";
  EXPECT_EQ(deviceLabel(device), " Mine ");
  device.localName = "   ";
  device.nickname = "";
  device.product = " ";
  EXPECT_EQ(deviceLabel(device), "Mass storage, 1209:00ab, s/n: SN9 ");
  device.state = 2;
  EXPECT_EQ(deviceLabel(device), "Mass storage, 1209:00ab, s/n: SN9 (In use by you)");
}
