#pragma once
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/CertificateFiles.h"
#include "core/ConfigStore.h"
#include "core/ConnectionRecords.h"
#include "hub/EngineServices.h"

// The engine's services for a program or test that runs one component without the engine:
// a real settings file "rmxu.ini" and certificate files in the given directory, the
// connection records, a client-driver slot and the hidden-hub check as a replaceable
// function.
class StandaloneApplication : public EngineServices {
 public:
  explicit StandaloneApplication(const wxString& configDirectory);

  SettingsStore& settings() override { return store; }
  wxString getConnectionIpAsString(std::uint16_t connectionId) override;
  std::int32_t getDriverVersion() override;
  std::int32_t getDriverFlags() override;
  wxString getDriverAddressAssignments() override;
  wxString getSslPeerInfoString(std::uint16_t connectionId) override;
  bool isExiting() override { return exiting; }
  void setExiting(bool value) override { exiting = value; }
  bool getDeviceUsbPath(wxString& path, std::uint32_t address, std::uint16_t connectionId) override;
  wxString certList(const wxString& directory) override { return certificates.list(directory); }
  bool certAdd(const wxString& name, const wxString& text) override {
    return certificates.add(name, text);
  }
  bool certRemove(const wxString& name) override { return certificates.remove(name); }
  wxString certGet(const wxString& name) override { return certificates.get(name); }
  wxString showLog() override { return logText; }
  wxString CreateSupportZip(const wxString& text) override;

  wxString getConfigFilePath() override { return store.path(); }
  bool isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName) override;
  std::uint32_t managerRxBufferSize(std::uint32_t minimum) override;
  std::mutex& certificateMutex() override { return certificateLock; }
  ClientDriverSlot& clientDriverSlot() override { return driverSlot; }
  void flushConfig() override { store.flush(); }
  bool hasDuplicateName(const wxString& hubSerial, std::uint16_t connectionId) override {
    return duplicateCheck && duplicateCheck(hubSerial, connectionId);
  }
  void devicePasswordSent(std::uint32_t address, std::uint16_t connectionId) override {
    passwordsSent.emplace_back(address, connectionId);
  }

  ConnectionRecords records;
  std::function<bool(const wxString&, std::uint32_t, bool)> hiddenHubCheck;
  std::function<bool(const wxString&, std::uint16_t)> duplicateCheck;
  // The devices (address, connection id) whose password a hub link reported sent, in order.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> passwordsSent;
  std::map<std::uint16_t, wxString> peerAddresses;
  std::map<std::uint16_t, wxString> peerCertificates;
  std::uint32_t rxBufferSize = 0x900000;
  wxString logText;
  wxString supportText;
  // What CreateSupportZip answers.
  wxString supportResult;

 private:
  ConfigStore store;
  CertificateFiles certificates;
  std::mutex certificateLock;
  ClientDriverSlot driverSlot{nullptr};
};
