/*
 * Answers an application's questions in tests from plain data. Configuration calls go straight to
 * a store on rmxu.ini in the directory given at construction, so tests with separate directories
 * share no settings. Connection questions are looked up in maps, and driver questions go to
 * whatever driver the slot holds at that moment, with fixed answers while it is empty.
 */
#include "FakeApplication.h"

#include "usb/ClientDriver.h"

FakeApplication::FakeApplication(const wxString& configDirectory)
    : store(configDirectory + "/rmxu.ini"), certificates(configDirectory) {}

bool FakeApplication::configWriteString(const wxString& key, const wxString& value) {
  return store.writeString(key, value);
}
bool FakeApplication::configWriteBool(const wxString& key, bool value) {
  return store.writeBool(key, value);
}
bool FakeApplication::configWriteInt(const wxString& key, std::int32_t value, bool flush) {
  return store.writeInt(key, value, flush);
}
bool FakeApplication::configReadString(const wxString& key, wxString& value) {
  return store.readString(key, value);
}
bool FakeApplication::configReadStringDefault(const wxString& key, wxString& value,
                                              const wxString& defaultValue) {
  return store.readStringDefault(key, value, defaultValue);
}
wxString FakeApplication::configReadStringValue(const wxString& key,
                                                const wxString& defaultValue) {
  return store.readStringValue(key, defaultValue);
}
bool FakeApplication::configReadLong(const wxString& key, long& value, long defaultValue) {
  return store.readLong(key, value, defaultValue);
}
long FakeApplication::configReadLongValue(const wxString& key, long defaultValue) {
  return store.readLongValue(key, defaultValue);
}
long FakeApplication::configReadLongMin(const wxString& key, long defaultValue, long minimum) {
  return store.readLongMin(key, defaultValue, minimum);
}
int FakeApplication::configReadIntValue(const wxString& key, int defaultValue) {
  return store.readIntValue(key, defaultValue);
}
int FakeApplication::configReadIntMin(const wxString& key, int defaultValue, int minimum) {
  return store.readIntMin(key, defaultValue, minimum);
}
bool FakeApplication::configReadBool(const wxString& key, bool defaultValue) {
  return store.readBool(key, defaultValue);
}
void FakeApplication::configReset() { store.reset(); }

wxString FakeApplication::getConnectionIpAsString(std::uint16_t connectionId) {
  // Looked up with find, so an unknown connection gives an empty string and adds no entry to the
  // map.
  const auto found = peerAddresses.find(connectionId);
  return found == peerAddresses.end() ? wxString() : found->second;
}

wxString FakeApplication::getSslPeerInfoString(std::uint16_t connectionId) {
  const auto found = peerCertificates.find(connectionId);
  return found == peerCertificates.end() ? wxString() : found->second;
}

std::int32_t FakeApplication::getDriverVersion() {
  // The slot is loaded once, so the null check and the call use the same pointer even if another
  // thread changes the slot in between.
  ClientDriver* driver = driverSlot.load();
  return driver ? driver->getDriverVersion() : -1;
}

std::int32_t FakeApplication::getDriverFlags() {
  ClientDriver* driver = driverSlot.load();
  return driver ? driver->getDriverFlags() : 0;
}

wxString FakeApplication::getDriverAddressAssignments() { return records.addressAssignments(); }

bool FakeApplication::getDeviceUsbPath(wxString& path, std::uint32_t address,
                                       std::uint16_t connectionId) {
  ClientDriver* driver = driverSlot.load();
  // The path must come in empty: one that already holds text is refused and left as it was. An
  // empty answer from the driver counts as failure too.
  if (!path.empty() || !driver) return false;
  path = driver->get_device_usb_path(address, connectionId);
  return !path.empty();
}

wxString FakeApplication::CreateSupportZip(const wxString& text) {
  // No archive is made: the text is kept for the test to look at, and the caller gets an empty
  // string.
  supportText = text;
  return wxString();
}

bool FakeApplication::isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName) {
  // Without a check set by the test, no hub is hidden.
  return hiddenHubCheck && hiddenHubCheck(hostOrName, port, byName);
}

std::uint32_t FakeApplication::managerRxBufferSize(std::uint32_t minimum) {
  // The size can only shrink, and 0 asks without changing it: from 1000, a minimum of 400 gives
  // 400, and a later 800 still gives 400.
  if (minimum != 0 && minimum < rxBufferSize) rxBufferSize = minimum;
  return rxBufferSize;
}
