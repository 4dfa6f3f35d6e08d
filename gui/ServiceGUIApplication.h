#pragma once
#include <wx/app.h>

#include <memory>

#include "PayloadForwarders.h"
#include "RemoteSettingsStore.h"
#include "core/Application.h"
#include "core/EventBindings.h"

class GUIController;
class ServicePoller;
class wxCloseEvent;

// The desktop front end of a running headless service: it runs no engine of its own. It
// shows the same main window as the stand-alone program (GUIController); every Application
// operation becomes one request on the command socket (the settings through
// RemoteSettingsStore), each with its time limit (ServiceRequest); the service's state
// comes in through the poll (ServicePoller) and the person's requests go out through the
// forwarders (PayloadForwarders). Log records go to standard error.
//
// Its end is immediate, with status 0: on an exit request (whatever its ask flag says, and
// from the poll when the service is gone) it stops and deletes the window, unbinds, stops
// the poll and ends the process without the framework's shutdown; the service keeps its
// devices. The session's end-of-session query ends it at once.
//
// Main thread, except the configuration reads, which any thread may make (each is one
// request).
class ServiceGUIApplication : public wxApp, public Application {
 public:
  ServiceGUIApplication();
  ~ServiceGUIApplication() override;

  // The handshake with the service; true only when the front end started.
  bool OnInit() override;
  void CleanUp() override;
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
  // Asks the service whether the front end can run, and starts it (start) when it can; says
  // why in a box when it cannot. True only when the front end started.
  bool handshake();
  bool start();
  // A window its start does not show: stopped and let go.
  void discardWindow();
  void bindEvents();
  void unbindEvents();
  void handleAppExitRequest(wxThreadEvent& event);
  void handleInstallUninstallService(wxThreadEvent& event);
  void handleQueryEndSession(wxCloseEvent& event);

  RemoteSettingsStore remoteSettings;
  EventBindings bindings;
  PayloadForwarders forwarders;
  std::unique_ptr<GUIController> window;  // Application::controller while it lives
  std::unique_ptr<ServicePoller> pollThread;
};
