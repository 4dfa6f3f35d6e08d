/*
 * Fills a SimHubOptions with a fixed set of groups and devices. Two local helpers build single
 * entries and demoHub puts them into the lists; options that it does not set keep their defaults.
 */
#include "testbed/hubsim/SimDemoHub.h"

#include <string>

namespace simdemo {

namespace {

// The vendor id that pid.codes keeps for tests, so that no real product is named.
constexpr std::uint16_t kTestVendor = 0x1209;

SimHubOptions::Group group(std::uint8_t number, const std::string& nickname,
                           std::uint32_t portmask) {
  SimHubOptions::Group group;
  group.info.group = number;
  group.info.nickname = nickname;
  group.info.portmask = portmask;
  return group;
}

SimHubOptions::Device device(std::uint32_t address, std::uint8_t groupNumber,
                             std::uint16_t idProduct, const std::string& product,
                             std::uint8_t interfaceClass, const std::string& serial) {
  // Fields not set here keep the defaults of SimDeviceInfo, among them flags 1: offered and not in
  // use.
  SimHubOptions::Device device;
  device.info.idVendor = kTestVendor;
  device.info.idProduct = idProduct;
  device.info.vendor = "Demo Devices";
  device.info.product = product;
  device.info.address = address;
  device.info.group = groupNumber;
  device.info.interfaceClass = interfaceClass;
  device.info.deviceSerial = serial;
  // Each is the simulated loopback device, to be tried by hand.
  device.usb = SimUsbKnobs{};
  return device;
}

}  // namespace

SimHubOptions demoHub() {
  SimHubOptions hub;
  hub.loginAck.serverName = "Demo Hub";
  hub.loginAck.serverSerial = "DEMO-0001";
  hub.loginAck.modelName = "Demo Model";
  hub.loginAck.wayspotAvailable = 1;
  hub.clientPingPeriod = std::chrono::seconds(3);
  // The port masks do not overlap: 0x3 is bits 0 and 1, 0x4 is bit 2.
  hub.groups = {group(1, "Bench", 0x3), group(2, "Printers", 0x4)};
  // The second argument must be the number of a group above. The interface classes are the
  // standard USB codes: 0x08 mass storage, 0x03 HID, 0x07 printer.
  hub.devices = {device(1001, 1, 0x0001, "Demo Storage", 0x08, "DS-0001"),
                 device(1002, 1, 0x0002, "Demo Keyboard", 0x03, ""),
                 device(2003, 2, 0x0003, "Demo Printer", 0x07, "DP-0003")};
  return hub;
}

}  // namespace simdemo
