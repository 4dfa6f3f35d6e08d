#pragma once
#include <optional>
#include <wx/app.h>

#include "core/Application.h"
#include "core/EventBindings.h"

// The desktop front end of a running headless service: it runs no engine of its own, and
// every Application operation becomes one request on the command socket. Main thread,
// except the configuration reads, which any thread may make (each is one request).
class ServiceGUIApplication : public wxApp, public Application {
 public:
  ServiceGUIApplication();

  // The handshake with the service; true only when the front end started.
  bool OnInit() override;
  void OnFatalException() override {}

  bool configWriteString(const wxString& key, const wxString& value) override;
  bool configWriteBool(const wxString& key, bool value) override;
  bool configWriteInt(const wxString& key, std::int32_t value, bool flush) override;
  bool configReadString(const wxString& key, wxString& value) override;
  bool configReadStringDefault(const wxString& key, wxString& value,
                               const wxString& defaultValue) override;
  wxString configReadStringValue(const wxString& key, const wxString& defaultValue) override;
  bool configReadLong(const wxString& key, long& value, long defaultValue) override;
  long configReadLongValue(const wxString& key, long defaultValue) override;
  long configReadLongMin(const wxString& key, long defaultValue, long minimum) override;
  int configReadIntValue(const wxString& key, int defaultValue) override;
  int configReadIntMin(const wxString& key, int defaultValue, int minimum) override;
  bool configReadBool(const wxString& key, bool defaultValue) override;
  void configReset() override;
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

  // The service's answer to "VERSION".
  wxString serviceVersion;

 private:
  bool start();
  void bindEvents();
  void handleAppExitRequest(wxThreadEvent& event);
  void handleInstallUninstallService(wxThreadEvent& event);
  void handleSettingToggle(wxThreadEvent& event);
  // One request; the answer when the service answered, nothing otherwise.
  static std::optional<wxString> ask(const wxString& request);

  EventBindings bindings;
};
