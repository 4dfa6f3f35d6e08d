/*
 * Answers the engine's service calls from members that the surrounding program or test fills in,
 * so that a component can run without the engine. Lookups by connection id read the peer maps,
 * driver queries go through the shared driver slot, and the hidden-hub check runs whatever
 * function is installed. Absent data gives a neutral answer: an empty string, -1, 0 or false.
 */
#include "StandaloneApplication.h"

#include "hub/ClientDriver.h"

StandaloneApplication::StandaloneApplication(const wxString& configDirectory)
    : store(configDirectory + "/rmxu.ini"), certificates(configDirectory) {}

wxString StandaloneApplication::getConnectionIpAsString(std::uint16_t connectionId) {
  const auto found = peerAddresses.find(connectionId);
  return found == peerAddresses.end() ? wxString() : found->second;
}

wxString StandaloneApplication::getSslPeerInfoString(std::uint16_t connectionId) {
  const auto found = peerCertificates.find(connectionId);
  return found == peerCertificates.end() ? wxString() : found->second;
}

std::int32_t StandaloneApplication::getDriverVersion() {
  // Loaded once into a local, so that the null test and the call use the same pointer even when
  // the slot changes in between.
  ClientDriver* driver = driverSlot.load();
  return driver ? driver->getDriverVersion() : -1;
}

std::int32_t StandaloneApplication::getDriverFlags() {
  ClientDriver* driver = driverSlot.load();
  return driver ? driver->getDriverFlags() : 0;
}

wxString StandaloneApplication::getDriverAddressAssignments() {
  return records.addressAssignments();
}

bool StandaloneApplication::getDeviceUsbPath(wxString& path, std::uint32_t address,
                                             std::uint16_t connectionId) {
  ClientDriver* driver = driverSlot.load();
  // A path the caller already filled is left alone and answered with false, so true means that
  // this call found it.
  if (!path.empty() || !driver) return false;
  path = driver->get_device_usb_path(address, connectionId);
  return !path.empty();
}

wxString StandaloneApplication::CreateSupportZip(const wxString& text) {
  supportText = text;
  return supportResult;
}

bool StandaloneApplication::isHiddenHub(const wxString& hostOrName, std::uint32_t port,
                                        bool byName) {
  return hiddenHubCheck && hiddenHubCheck(hostOrName, port, byName);
}

std::uint32_t StandaloneApplication::managerRxBufferSize(std::uint32_t minimum) {
  // This call can only lower the size: from 0x900000 a minimum of 0x10000 brings it to 0x10000,
  // and a later 0x20000 leaves it there. 0 just reads the current value.
  if (minimum != 0 && minimum < rxBufferSize) rxBufferSize = minimum;
  return rxBufferSize;
}
