#pragma once
#include <wx/app.h>

#include "RemoteSettingsStore.h"
#include "core/Application.h"
#include "core/EventBindings.h"

// The desktop front end of a running headless service: it runs no engine of its own, and
// every Application operation becomes one request on the command socket (the settings
// through RemoteSettingsStore). Main thread, except the configuration reads, which any
// thread may make (each is one request).
class ServiceGUIApplication : public wxApp, public Application {
 public:
  ServiceGUIApplication();

  // The handshake with the service; true only when the front end started.
  bool OnInit() override;
  void OnFatalException() override {}

  SettingsStore& settings() override { return remoteSettings; }
  wxString getConnectionIpAsString(std::uint16_t connectionId) override;
  std::int32_t getDriverVersion() override;
  std::int32_t getDriverFlags() override;
  wxString getDriverAddressAssignments() override;
  wxString getSslPeerInfoString(std::uint16_t connectionId) override;
  bool isExiting() override { return exiting; }
  void setExiting(bool value) override { exiting = value; }
  bool getDeviceUsbPath(wxString&, std::uint32_t, std::uint16_t) override { return false; }
  wxString certList(const wxString& directory) override;
  bool certAdd(const wxString& name, const wxString& text) override;
  bool certRemove(const wxString& name) override;
  wxString certGet(const wxString& name) override;
  wxString showLog() override;
  wxString CreateSupportZip(const wxString& text) override;

 private:
  bool start();
  void bindEvents();
  void handleAppExitRequest(wxThreadEvent& event);
  void handleInstallUninstallService(wxThreadEvent& event);
  void handleSettingToggle(wxThreadEvent& event);

  RemoteSettingsStore remoteSettings;
  EventBindings bindings;
};
