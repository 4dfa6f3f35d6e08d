#include "ServiceGUIApplication.h"

#include <unistd.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cstdio>

#include "CertificateRequestText.h"
#include "GUIController.h"
#include "PostedStateSink.h"
#include "ServicePoller.h"
#include "ServiceRequest.h"
#include "StartRefusalBox.h"
#include "app/ServiceProbe.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "core/PlatformState.h"
#include "core/ProgramStart.h"
#include "core/SignalBridge.h"
#include "core/TextHelpers.h"
#include "engine/StartRefusal.h"
#include "ipc/IpcClient.h"

namespace {

constexpr std::chrono::seconds kPollPeriod{1};

// No framework shutdown and no further event: the service, not this window, holds the
// devices, so there is nothing to finish.
[[noreturn]] void endAtOnce() {
  wxLog::FlushActive();
  std::fflush(stderr);
  _exit(0);
}

// The oldest service that answers every request the front end sends.
bool versionIsSupported(const wxString& version, long parts[4]) {
  const wxArrayString pieces = wxSplit(version, '.', 0);
  for (size_t i = 0; i < 4; ++i) parts[i] = i < pieces.size() ? toInt(pieces[i]) : 0;
  return parts[0] > 3 || (parts[0] == 3 && ((parts[1] << 8) | parts[2]) > 0x101);
}

}  // namespace

ServiceGUIApplication::ServiceGUIApplication() {
  runningAsService = true;
  Bind(wxEVT_QUERY_END_SESSION, &ServiceGUIApplication::handleQueryEndSession, this);
}

ServiceGUIApplication::~ServiceGUIApplication() {
  Unbind(wxEVT_QUERY_END_SESSION, &ServiceGUIApplication::handleQueryEndSession, this);
}

void ServiceGUIApplication::CleanUp() {
  SignalBridge::applicationEnding();
  wxApp::CleanUp();
}

bool ServiceGUIApplication::OnInit() {
  // Never the framework's pop-up log window: a front end that is ending must not stop to
  // show one. Here rather than at construction, where the framework's start replaces it.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  const bool started = handshake();
  ProgramStart::conclude();
  return started;
}

bool ServiceGUIApplication::handshake() {
  const ServiceProbe probe = ServiceProbe::ask();
  wxString refusal;
  long icon = wxICON_ERROR;
  if (probe.outcome != IpcOutcome::Answered) {
    refusal =
        "The Remoxa Manager service is not currently running.\n\nPlease install/start the service "
        "first";
    icon = wxICON_WARNING;
  } else if (probe.answer == "TRUE,NOAUTH") {
    refusal = "Please run the Remoxa Manager as Administrator to configure the service";
  } else if (!probe.answer.StartsWith("TRUE")) {
    const ServiceAnswer shown = exchangeWithService("SHOW", kServiceOperationTime);
    if (shown.kind != ServiceAnswerKind::Answered && shown.kind != ServiceAnswerKind::GivenUp)
      wxLogWarning("The instance did not answer \"SHOW\": %s", shown.error);
  } else {
    const ServiceAnswer version = exchangeWithService("VERSION", kServiceOperationTime);
    long parts[4];
    if (version.kind != ServiceAnswerKind::Answered) {
      refusal = wxString::Format(
          "There was an error communicating with the service, please restart the service (%s)",
          version.error);
      icon = wxICON_WARNING;
    } else if (version.text.StartsWith("ERROR:")) {
      refusal = wxString::Format(
          "You need to upgrade your Remoxa Manager to at least version 3.1.2.1 to use the service "
          "GUI (%s)",
          version.text);
    } else if (!versionIsSupported(version.text, parts)) {
      refusal = wxString::Format(
          "You need to upgrade your Remoxa Manager to at least version 3.1.2.1 to use the service "
          "GUI. The service is running %ld.%ld.%ld.%ld",
          parts[0], parts[1], parts[2], parts[3]);
    } else {
      serviceVersion = version.text;
      return start();
    }
  }
  // Whatever the handshake found, a person who asked the program to end meanwhile is not
  // kept by a box: the start ends, saying so.
  if (SignalBridge::signalled() != 0) return StartRefusal::interrupted(wxString());
  // An exit signal closes the box as OK does.
  if (!refusal.empty()) StartRefusalBox::show(refusal, icon);
  return false;
}

bool ServiceGUIApplication::start() {
  bindEvents();
  setLanguage(configReadStringValue("/General/Language", "EN-US"));
  qualifyByName = configReadBool("/General/QualifyByName", false);
  qualifyByInterface = configReadBool("/General/QualifyByInterface", false);
  // A signal that reached these reads ends the start before a window is built from their
  // failure values: building one takes seconds on a busy machine, and nobody will see it.
  if (SignalBridge::signalled() != 0) return StartRefusal::interrupted(wxString());
  window = std::make_unique<GUIController>("service", this, true);
  controller = window.get();
  // The window's own settings reads were the start's last. An exit signal that reached one
  // (each gives up on it, and leaves its failure value) ends the start here, as refused, and
  // the window built from those values is never shown. From here the poll
  // starts, and an exit request is the orderly exit; the window still shows nothing after a
  // signal (GUIController::start).
  if (SignalBridge::signalled() != 0) {
    discardWindow();
    return StartRefusal::interrupted(wxString());
  }
  pollThread = std::make_unique<ServicePoller>(std::make_shared<PostedStateSink>(), kPollPeriod,
                                               kServicePollTime);
  if (!pollThread->start()) {
    // The poll has said why; without it the window would never show the service's state.
    discardWindow();
    platformState.exitStatus = 1;
    return false;
  }
  window->start();
  return true;
}

void ServiceGUIApplication::discardWindow() {
  window->stop();
  controller = nullptr;
  window.reset();
}

void ServiceGUIApplication::bindEvents() {
  bindings.bind(EVT_APP_EXIT_REQUEST, &ServiceGUIApplication::handleAppExitRequest, this);
  bindings.bind(EVT_INSTALL_UNINSTALL_SERVICE, &ServiceGUIApplication::handleInstallUninstallService, this);
  forwarders.bind();
}

void ServiceGUIApplication::unbindEvents() {
  bindings.unbindAll();
  forwarders.unbindAll();
}

void ServiceGUIApplication::handleAppExitRequest(wxThreadEvent&) {
  if (window) window->stop();
  controller = nullptr;
  window.reset();
  unbindEvents();
  if (pollThread) pollThread->stop(ServicePoller::kDefaultStopWait);
  endAtOnce();
}

void ServiceGUIApplication::handleQueryEndSession(wxCloseEvent&) { endAtOnce(); }

void ServiceGUIApplication::handleInstallUninstallService(wxThreadEvent&) {
  AppExitRequestPayload request;
  request.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

wxString ServiceGUIApplication::getConnectionIpAsString(std::uint16_t connectionId) {
  return askService(wxString::Format("GET_CONNECTION_IP_AS_STRING,%u", connectionId)).value_or(wxString());
}

std::int32_t ServiceGUIApplication::getDriverVersion() {
  return toInt(askService("DRIVER_VERSION").value_or("0"));
}

std::int32_t ServiceGUIApplication::getDriverFlags() {
  return toInt(askService("DRIVER_FLAGS").value_or("0"));
}

wxString ServiceGUIApplication::getDriverAddressAssignments() {
  return askService("DRIVER_ADDRESS_ASSIGNMENTS").value_or(wxString());
}

wxString ServiceGUIApplication::getSslPeerInfoString(std::uint16_t connectionId) {
  return askService(wxString::Format("GET_SSL_PEER_INFO_STRING,%u", connectionId)).value_or(wxString());
}

wxString ServiceGUIApplication::certList(const wxString& directory) {
  return askService("CERT_LIST," + directory).value_or(wxString());
}

bool ServiceGUIApplication::certAdd(const wxString& name, const wxString& text) {
  const auto sent = certificateTextToSend(text);
  if (!certificateNameCanBeSent(name) || !sent) {
    wxLogWarning("Certificate %s not stored: it cannot be sent to the service whole", name);
    return false;
  }
  return askService(wxString::Format("CERT_ADD,%s,%s", name, *sent)) == wxString("OK");
}

bool ServiceGUIApplication::certRemove(const wxString& name) {
  return certificateNameCanBeSent(name) && askService("CERT_REMOVE," + name) == wxString("OK");
}

wxString ServiceGUIApplication::certGet(const wxString& name) {
  if (!certificateNameCanBeSent(name)) return wxString();
  return askService("CERT_GET," + name).value_or(wxString());
}

wxString ServiceGUIApplication::showLog() { return askService("SHOW LOG").value_or(wxString()); }

wxString ServiceGUIApplication::CreateSupportZip(const wxString& text) {
  return askService("CREATE_SUPPORT_FILE," + text, kServiceSupportFileTime).value_or(wxString());
}
