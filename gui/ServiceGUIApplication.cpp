#include "ServiceGUIApplication.h"

#include <wx/msgdlg.h>
#include <cstdlib>
#include <wx/tokenzr.h>

#include "core/EventBus.h"
#include "core/Language.h"
#include "core/TextHelpers.h"
#include "ipc/IpcClient.h"

namespace {

constexpr const char* kCaption = "Remoxa Manager";

void tellUser(const wxString& text, long icon) {
  wxMessageBox(text, kCaption, wxOK | icon);
}

// The oldest service that answers every request the front end sends.
bool versionIsSupported(const wxString& version, long parts[4]) {
  const wxArrayString pieces = wxSplit(version, '.', 0);
  for (size_t i = 0; i < 4; ++i) parts[i] = i < pieces.size() ? toInt(pieces[i]) : 0;
  return parts[0] > 3 || (parts[0] == 3 && ((parts[1] << 8) | parts[2]) > 0x101);
}

// A leading base-10 number, and whether the whole text was that number.
bool readLong(const wxString& text, long& value) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  char* end = nullptr;
  const long number = std::strtol(utf8.data(), &end, 10);
  if (end == utf8.data()) return false;
  value = number;
  return *end == '\0';
}

}  // namespace

ServiceGUIApplication::ServiceGUIApplication() { runningAsService = true; }

std::optional<wxString> ServiceGUIApplication::ask(const wxString& request) {
  wxString answer;
  wxString error;
  if (sendIpcRequest(request, answer, error) != IpcOutcome::Answered) return std::nullopt;
  return answer;
}

bool ServiceGUIApplication::OnInit() {
  wxString answer;
  wxString error;
  if (sendIpcRequest("IS SERVICE", answer, error, kServiceProbeLimit) != IpcOutcome::Answered) {
    tellUser("The Remoxa Manager service is not currently running.\n\nPlease install/start the service first",
             wxICON_WARNING);
    return false;
  }
  if (answer == "TRUE,NOAUTH") {
    tellUser("Please run the Remoxa Manager as Administrator to configure the service", wxICON_ERROR);
    return false;
  }
  if (!answer.StartsWith("TRUE")) {
    ask("SHOW");
    return false;
  }
  if (sendIpcRequest("VERSION", answer, error) != IpcOutcome::Answered) {
    tellUser(wxString::Format("There was an error communicating with the service, please restart the service (%s)", error),
             wxICON_WARNING);
    return false;
  }
  if (answer.StartsWith("ERROR:")) {
    tellUser(wxString::Format("You need to upgrade your Remoxa Manager to at least version 3.1.2.1 to use the service GUI (%s)", answer),
             wxICON_ERROR);
    return false;
  }
  serviceVersion = answer;
  long version[4];
  if (!versionIsSupported(answer, version)) {
    tellUser(wxString::Format("You need to upgrade your Remoxa Manager to at least version 3.1.2.1 to use the service GUI. The service is running %ld.%ld.%ld.%ld",
                              version[0], version[1], version[2], version[3]),
             wxICON_ERROR);
    return false;
  }
  return start();
}

bool ServiceGUIApplication::start() {
  bindEvents();
  setLanguage(configReadStringValue("/General/Language", "EN-US"));
  qualifyByName = configReadBool("/General/QualifyByName", false);
  qualifyByInterface = configReadBool("/General/QualifyByInterface", false);
  return true;
}

void ServiceGUIApplication::bindEvents() {
  bindings.bind(EVT_APP_EXIT_REQUEST, &ServiceGUIApplication::handleAppExitRequest, this);
  bindings.bind(EVT_INSTALL_UNINSTALL_SERVICE, &ServiceGUIApplication::handleInstallUninstallService, this);
  for (int id : {EVT_AUTOFIND_CHANGED, EVT_AUTOFIND_IPV6_CHANGED, EVT_USE_ALL_HUB_ADDRESSES_CHANGED,
                 EVT_AUTOCONNECT_ALL_CHANGED}) {
    bindings.bind(id, &ServiceGUIApplication::handleSettingToggle, this);
  }
}

void ServiceGUIApplication::handleAppExitRequest(wxThreadEvent&) {
  bindings.unbindAll();
  ExitMainLoop();
}

void ServiceGUIApplication::handleInstallUninstallService(wxThreadEvent&) {
  postEvent<EVT_APP_EXIT_REQUEST>(AppExitRequestPayload());
}

void ServiceGUIApplication::handleSettingToggle(wxThreadEvent& event) {
  switch (event.GetId()) {
    case EVT_AUTOFIND_CHANGED:
      ask("AUTOFIND");
      break;
    case EVT_AUTOFIND_IPV6_CHANGED:
      ask("AUTOFIND IPV6");
      break;
    case EVT_USE_ALL_HUB_ADDRESSES_CHANGED:
      ask("USEALLHUBADDRS");
      break;
    default:
      ask("AUTOCONNECT ALL");
  }
}

bool ServiceGUIApplication::configWriteString(const wxString& key, const wxString& value) {
  return ask(wxString::Format("CONFIG_WRITE_STRING,%s,%s", key, value)).has_value();
}

bool ServiceGUIApplication::configWriteBool(const wxString& key, bool value) {
  return ask(wxString::Format("CONFIG_WRITE_BOOL,%s,%d", key, value ? 1 : 0)).has_value();
}

bool ServiceGUIApplication::configWriteInt(const wxString& key, std::int32_t value, bool flush) {
  return ask(wxString::Format("CONFIG_WRITE_INT,%s,%d,%d", key, value, flush ? 1 : 0)).has_value();
}

bool ServiceGUIApplication::configReadString(const wxString& key, wxString& value) {
  const auto answer = ask(wxString::Format("CONFIG_READ_STRING,%s", key));
  if (answer) value = *answer;
  return answer.has_value();
}

bool ServiceGUIApplication::configReadStringDefault(const wxString& key, wxString& value,
                                                    const wxString& defaultValue) {
  const auto answer = ask(wxString::Format("CONFIG_READ_STRING,%s,%s", key, defaultValue));
  if (answer) value = *answer;
  return answer.has_value();
}

wxString ServiceGUIApplication::configReadStringValue(const wxString& key, const wxString& defaultValue) {
  return ask(wxString::Format("CONFIG_READ_STRING,%s,%s", key, defaultValue)).value_or(wxString());
}

bool ServiceGUIApplication::configReadLong(const wxString& key, long& value, long defaultValue) {
  const auto answer = ask(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, defaultValue));
  return answer && readLong(*answer, value);
}

long ServiceGUIApplication::configReadLongValue(const wxString& key, long defaultValue) {
  long value = 0;
  const auto answer = ask(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, defaultValue));
  if (answer) readLong(*answer, value);
  return value;
}

long ServiceGUIApplication::configReadLongMin(const wxString& key, long defaultValue, long minimum) {
  long value = 0;
  const auto answer = ask(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, defaultValue));
  if (!answer) return minimum > 0 ? minimum : 0;
  readLong(*answer, value);
  return value < minimum ? minimum : value;
}

int ServiceGUIApplication::configReadIntValue(const wxString& key, int defaultValue) {
  return toInt(ask(wxString::Format("CONFIG_READ_INT,%s,%d", key, defaultValue)).value_or("0"));
}

int ServiceGUIApplication::configReadIntMin(const wxString& key, int defaultValue, int minimum) {
  const auto answer = ask(wxString::Format("CONFIG_READ_INT,%s,%d", key, defaultValue));
  if (!answer) return minimum > 0 ? minimum : 0;
  const int value = toInt(*answer);
  return value < minimum ? minimum : value;
}

bool ServiceGUIApplication::configReadBool(const wxString& key, bool defaultValue) {
  const auto answer = ask(wxString::Format("CONFIG_READ_BOOL,%s,%d", key, defaultValue ? 1 : 0));
  return answer && (*answer == "1" || answer->IsSameAs("TRUE", false));
}

void ServiceGUIApplication::configReset() { ask("CONFIG_RESET"); }

wxString ServiceGUIApplication::getConnectionIpAsString(std::uint16_t connectionId) {
  return ask(wxString::Format("GET_CONNECTION_IP_AS_STRING,%u", connectionId)).value_or(wxString());
}

std::int32_t ServiceGUIApplication::getDriverVersion() {
  return toInt(ask("DRIVER_VERSION").value_or("0"));
}

std::int32_t ServiceGUIApplication::getDriverFlags() {
  return toInt(ask("DRIVER_FLAGS").value_or("0"));
}

wxString ServiceGUIApplication::getDriverAddressAssignments() {
  return ask("DRIVER_ADDRESS_ASSIGNMENTS").value_or(wxString());
}

wxString ServiceGUIApplication::getSslPeerInfoString(std::uint16_t connectionId) {
  return ask(wxString::Format("GET_SSL_PEER_INFO_STRING,%u", connectionId)).value_or(wxString());
}

wxString ServiceGUIApplication::certList(const wxString& directory) {
  return ask("CERT_LIST," + directory).value_or(wxString());
}

bool ServiceGUIApplication::certAdd(const wxString& name, const wxString& text) {
  return ask(wxString::Format("CERT_ADD,%s,%s", name, text)) == wxString("OK");
}

bool ServiceGUIApplication::certRemove(const wxString& name) {
  return ask("CERT_REMOVE," + name) == wxString("OK");
}

wxString ServiceGUIApplication::certGet(const wxString& name) {
  return ask("CERT_GET," + name).value_or(wxString());
}

wxString ServiceGUIApplication::showLog() { return ask("SHOW LOG").value_or(wxString()); }

wxString ServiceGUIApplication::CreateSupportZip(const wxString& text) {
  return ask("CREATE_SUPPORT_FILE," + text).value_or(wxString());
}
