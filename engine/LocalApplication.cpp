#include "LocalApplication.h"

#include <sys/stat.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "ConsoleController.h"
#include "ResponseOutputter.h"
#include "core/EventBus.h"
#include "core/FileCustomLog.h"
#include "core/FileOwnership.h"
#include "core/Language.h"
#include "core/MemoryCustomLog.h"
#include "core/PasswordRequest.h"
#include "core/PlatformState.h"
#include "core/PosixEventLog.h"
#include "core/SignalBridge.h"
#include "core/SystemPlaces.h"
#include "core/TextHelpers.h"
#include "engine/FullStateDocument.h"
#include "engine/HubNames.h"
#include "engine/ProductInfo.h"
#include "hub/ClientDriver.h"
#include "usb/LinuxClientDriver.h"

namespace {

// The receive-buffer sizes a hub accepts; outside them the size falls back to 9 MiB.
constexpr std::uint32_t kSmallestRxBuffer = 0x81000;
constexpr std::uint32_t kLargestRxBuffer = 0x2001000;
constexpr std::uint32_t kFallbackRxBuffer = 0x900000;

// Lookup control states.
constexpr std::int32_t kLookupStart = 0;
constexpr std::int32_t kLookupStop = 1;

constexpr long kWarningNoDefault = wxICON_WARNING | wxNO_DEFAULT;  // 384
constexpr long kQuestion = wxICON_QUESTION;                        // 1024

// ".Remoxa" below the user's configuration directory (the home directory); nothing when the
// home's name cannot be read. Never the user database's home in its place: the settings,
// the pinned certificates and the log would quietly move to another folder.
std::optional<wxString> remoxaDirectory(wxString& whyNot) {
  const std::optional<wxString> home = homeFolder(whyNot);
  if (!home) return std::nullopt;
  return *home + wxFileName::GetPathSeparator() + ".Remoxa";
}

}  // namespace

LocalApplication::LocalApplication() : LocalApplication(Parts()) {}

LocalApplication::LocalApplication(Parts engineParts)
    : parts(std::move(engineParts)),
      uses(*this, records, delayedActions, passwords, [this] { return bindClientDriver(); }),
      delayedActions(parts.clock ? parts.clock
                                 : EngineScheduler::Clock(&std::chrono::steady_clock::now)) {
  if (!parts.checkDriver) parts.checkDriver = [] { return LinuxClientDriver::checkDriver(); };
  if (!parts.controller) {
    parts.controller = [](LocalApplication& engine) -> std::unique_ptr<Controller> {
      return std::make_unique<ConsoleController>(engine.logTarget, &engine, engine.adminMode);
    };
  }
  if (!parts.askQuestion) {
    parts.askQuestion = [](const wxString& question, long) {
      wxLogMessage("%s -> defaulting to YES", question);
      return static_cast<int>(wxYES);
    };
  }
  if (!parts.startClientDriver) {
    parts.startClientDriver = [](LocalApplication& application) -> std::unique_ptr<ClientDriver> {
      auto driver = std::make_unique<LinuxClientDriver>(&application, application.runningAsService);
      if (!driver->start(&application)) return nullptr;
      return driver;
    };
  }
}

LocalApplication::~LocalApplication() {
  // Only when the exit chain did not run to its end. What goes here may still log (the
  // lookups say they stopped): into the engine's own target, which goes last. The driver
  // goes after the connections, whose threads hand it messages.
  bindings.unbindAll();
  if (ipcServer) ipcServer->stop();
  ipcServer.reset();
  if (ownedController) ownedController->stop();
  controller = nullptr;
  ownedController.reset();
  connectionManager = nullptr;
  ownedConnectionManager.reset();
  std::unique_ptr<ClientDriver> driver(clientDriver.exchange(nullptr));
  driver.reset();
  // The framework may still log while it ends: into the target it had before ours, never
  // into one that is gone (nor into one it would make for the moment and leave behind).
  // What the threads stopped above logged waits for the main thread: it goes into ours first.
  if (activeLog && wxLog::GetActiveTarget() == activeLog.get()) {
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previousLog);
  }
}

void LocalApplication::useCommandLine(const CommandLine& parsed) {
  line = parsed;
  autoFind = !line.autoFindOff;
  startMinimized = line.startMinimized;
}

bool LocalApplication::start() {
  bindEvents();
  if (!initLogging()) return false;
  wxLogMessage("%s %s starting (Compiled: %s %s)", kProductName, kProductVersion, __DATE__,
               __TIME__);
  if (platformState.platform == PLATFORM_ANDROID) {
    wxLogMessage("Android detected");
  } else {
    wxLogMessage("Client OS is %s", operatingSystemDescription());
  }
  if (!initializeAndLoadConfig()) return false;
  setLanguage(configReadStringValue("/General/Language", "EN-US"));
  if (!autoFind) configWriteBool("/General/AutoFind", false);
  initAdminIfSet();
  if (!parts.checkDriver()) {
    // The box the check posted dies with this start, which runs no loop: the refusal shows
    // the reason in its place, where the program has a box to show it in.
    const wxString reason = LinuxClientDriver::driverNotLoadedMessage();
    wxLogError("Error loading client driver, %s", reason);
    return StartRefusal(parts.keepStartRefusal)(reason, line.redirectPath);
  }
  const auto unlockSize =
      static_cast<std::uint32_t>(configReadIntMin("/Transport/UnlockSize", 32768, 512));
  managerRxBufferSize((unlockSize + 4) * 1024);
  qualifyByName = configReadBool("/General/QualifyByName", false);
  qualifyByInterface = configReadBool("/General/QualifyByInterface", false);
  // Nothing is left to wait for: from here the engine makes itself known (its command socket,
  // then its window or the client-id prompt) and the main loop owns the program, so an exit
  // request is the orderly exit. An exit signal that reached any step before (a module loader
  // ended by it, a log line, a setting) ends the start here instead, as refused: nothing is
  // shown or asked for a person who asked the program to end, and the caller lets go of all
  // it took.
  if (SignalBridge::signalled() != 0) return StartRefusal::interrupted(line.redirectPath);
  const bool serverStarted = startIpcServer();
  if (runningAsService && !serverStarted) {
    ResponseOutputter(line.redirectPath)(wxString::Format("%s cannot be started", kProductName));
    platformState.exitStatus = 1;
    return false;
  }
  ownedController = parts.controller(*this);
  controller = ownedController.get();
  if (runningAsService) wxLogMessage("%s is running headless", kProductName);
  ownedConnectionManager =
      std::make_unique<ConnectionManager>(this, clientDriver, parts.connectionTiming);
  connectionManager = ownedConnectionManager.get();
  ownedController->start();
  return true;
}

void LocalApplication::bindEvents() {
  bindings.bind(EVT_APP_EXIT_REQUEST, &LocalApplication::handleAppExitRequest, this);
  bindings.bind(EVT_APP_EXIT_READY, &LocalApplication::handleAppExitReady, this);
  bindings.bind(EVT_AUTOFIND_CHANGED, &LocalApplication::handleAutofindChanged, this);
  bindings.bind(EVT_AUTOFIND_IPV6_CHANGED, &LocalApplication::handleAutofindIpv6Changed, this);
  bindings.bind(EVT_USE_ALL_HUB_ADDRESSES_CHANGED,
                &LocalApplication::handleUseAllHubAddressesChanged, this);
  bindings.bind(EVT_AUTOFIND_OFF, &LocalApplication::handleAutofindOff, this);
  bindings.bind(EVT_SET_TRACE_MESSAGES, &LocalApplication::handleSetTraceMessages, this);
  bindings.bind(EVT_GET_SSL_PASSWORD, &LocalApplication::handleSynchronousGetPassword, this);
  bindings.bind(EVT_INSTALL_UNINSTALL_SERVICE, &LocalApplication::handleInstallUninstallService,
                this);
  bindings.bind(EVT_CONNECTION_STATE, &LocalApplication::handleConnectionState, this);
  bindings.bind(EVT_DEVICE_INFO, &LocalApplication::handleDeviceInfo, this);
  bindings.bind(EVT_GROUP_INFO, &LocalApplication::handleGroupInfo, this);
  bindings.bind(EVT_AUTOCONNECT_HUB, &LocalApplication::handleAutoconnectHubRequest, this);
  bindings.bind(EVT_TOGGLE_AUTO_USE, &LocalApplication::handleToggleAutoUse, this);
  bindings.bind(EVT_AUTOCONNECT_GROUP, &LocalApplication::handleAutoconnectGroupRequest, this);
  bindings.bind(EVT_TOGGLE_AUTO_USE_GROUP, &LocalApplication::handleToggleAutoUseGroup, this);
  bindings.bind(EVT_AUTOCONNECT_ALL_CHANGED, &LocalApplication::handleAutoconnectAllChanged, this);
  bindings.bind(EVT_CLEAR_ALL_AUTOCONNECT, &LocalApplication::handleClearAllAutoconnect, this);
  bindings.bind(EVT_USE_DEVICE, &LocalApplication::handleUseDevice, this);
  bindings.bind(EVT_USE_GROUP, &LocalApplication::handleUseGroup, this);
  bindings.bind(EVT_STOP_USING_DEVICE, &LocalApplication::handleStopUsingDevice, this);
  bindings.bind(EVT_STOP_USING_GROUP, &LocalApplication::handleStopUsingGroup, this);
  bindings.bind(EVT_DISCONNECT_ALL_GROUPS, &LocalApplication::handleDisconnectAllGroups, this);
  bindings.bind(EVT_DEVICE_BIND_ACK, &LocalApplication::handleBindAck, this);
  bindings.bind(EVT_GROUP_BIND_ACK, &LocalApplication::handleGroupBindAck, this);
  bindings.bind(EVT_DEVICE_UNBIND_ACK, &LocalApplication::handleUnbindAck, this);
  bindings.bind(EVT_GROUP_UNBIND_ACK, &LocalApplication::handleGroupUnbindAck, this);
  bindings.bind(EVT_DEVICE_BIND_DEFERRED, &LocalApplication::handleDeviceBindDeferred, this);
  bindings.bind(EVT_GROUP_BIND_DEFERRED, &LocalApplication::handleGroupBindDeferred, this);
  bindings.bind(EVT_SAVE_DEVICE_PASSWORD, &LocalApplication::handleSaveDevicePassword, this);
  bindings.bind(EVT_RENAME_HUB, &LocalApplication::handleRenameHub, this);
  bindings.bind(EVT_SET_DEVICE_NICKNAME, &LocalApplication::handleSetDeviceNickname, this);
  bindings.bind(EVT_SET_GROUP_NICKNAME, &LocalApplication::handleSetGroupNickname, this);
  bindings.bind(EVT_TOGGLE_ASSIGN_VIRTUAL_PORT, &LocalApplication::handleToggleAssignVirtualPort,
                this);
  bindings.bind(EVT_DEVICE_USB_PATH, &LocalApplication::handleAddressAssigned, this);
  bindings.bind(EVT_POWER_CYCLE_DEVICE, &LocalApplication::handlePowerCyclePort, this);
  bindings.bind(EVT_POWER_CYCLE_V2, &LocalApplication::handlePowerCycleV2, this);
  bindings.bind(EVT_IGNORE_DEVICE_REQUEST, &LocalApplication::handleIgnoreDeviceRequest, this);
}

bool LocalApplication::initLogging() {
  // "-c" does not move the log: it stays beside the default settings file.
  wxString homeProblem;
  const std::optional<wxString> directory = remoxaDirectory(homeProblem);
  const std::optional<wxString> defaultLog =
      directory ? std::optional<wxString>(*directory + wxFileName::GetPathSeparator() + "rmxu.log")
                : std::nullopt;
  logTarget = line.logTarget;
  if (logTarget.empty()) {
    if (!defaultLog) return refuseStart(homeProblem);
    logTarget = *defaultLog;
  }
  if (logTarget == "OSEventLog") {
    activeLog = std::make_unique<PosixEventLog>();
  } else if (logTarget == "MemoryLog") {
    activeLog = std::make_unique<MemoryCustomLog>();
  } else {
    // Without a home the "-l" file has no other file to fall back on.
    activeLog = std::make_unique<FileCustomLog>(logTarget, defaultLog.value_or(logTarget));
  }
  previousLog = wxLog::SetActiveTarget(activeLog.get());
  if (!directory) wxLogWarning("%s; nothing is kept in that folder", homeProblem);
  return true;
}

bool LocalApplication::refuseStart(const wxString& homeProblem) {
  const wxString text = wxString::Format(
      "%s cannot be started: %s. Its settings and log belong in .Remoxa there, unless -c and -l "
      "name their files.",
      kProductName, homeProblem);
  if (activeLog) wxLogError("%s", text);
  return StartRefusal(parts.keepStartRefusal)(text, line.redirectPath);
}

bool LocalApplication::initializeAndLoadConfig() {
  if (line.configPath.empty()) {
    wxString homeProblem;
    const std::optional<wxString> found = remoxaDirectory(homeProblem);
    if (!found) return refuseStart(homeProblem);
    const wxString& directory = *found;
    // Mode 0777 less the umask, as mkdir makes it; the directory is the invoking user's also
    // when the engine runs through sudo.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    makeDirectoriesForInvokingUser(directory, 0777 & ~mask);
    configPath = directory + wxFileName::GetPathSeparator() + "rmxu.ini";
  } else {
    configPath = line.configPath;
  }
  config = std::make_unique<ConfigStore>(configPath, parts.largestSettingsFile);
  // The person who started the engine learns at once that their settings are not in use,
  // not only from the log (the store has logged it).
  const wxString readFailure = config->readFailureNotice();
  if (!readFailure.empty()) ResponseOutputter(wxString()).failure(readFailure);
  certificates = std::make_unique<CertificateFiles>(getConfigDir());
  passwords.open(*config, getConfigDir());
  wxLogMessage("Using config at %s", configPath);
  chownToInvokingUser(configPath);
  return true;
}

wxString LocalApplication::getConfigDir() const {
  return configPath.BeforeLast(wxFileName::GetPathSeparator());
}

void LocalApplication::initAdminIfSet() {
  if (!adminMode) adminMode = configReadBool("/General/AdminMode", false);
  if (adminMode) wxLogMessage("Administrator mode");
}

bool LocalApplication::startIpcServer() {
  if (parts.commandServer) ipcServer = parts.commandServer(*this);
  if (ipcServer && ipcServer->start()) return true;
  if (ipcServer) ipcServer->stop();
  ipcServer.reset();
  return false;
}

bool LocalApplication::bindClientDriver() {
  {
    std::lock_guard<std::recursive_mutex> lock(driverLock);
    if (clientDriver.load()) return true;
    if (isExiting()) return false;
    std::unique_ptr<ClientDriver> driver = parts.startClientDriver(*this);
    clientDriver = driver.release();
    if (clientDriver.load()) return true;
  }
  wxLogError("The %s driver is not available.", kProductName);
  postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(MessageBoxEvent(
      wxString::Format("The %s driver is not available.\n%s may need to be reinstalled.",
                       kProductName, kProductName),
      MessageBoxEvent::kError));
  return false;
}

wxString LocalApplication::getConnectionIpAsString(std::uint16_t connectionId) {
  return connectionManager ? connectionManager->getPeerAddressString(connectionId) : wxString();
}

std::string LocalApplication::getFullState() { return buildFullState(records, *this); }

wxString LocalApplication::getQualifiedHubName(std::uint16_t connectionId) const {
  return ::getQualifiedHubName(records, *this, connectionId);
}

wxString LocalApplication::getHubNameByConnectionId(std::uint16_t connectionId) const {
  return ::getHubNameByConnectionId(records, connectionId);
}

wxString LocalApplication::getSslPeerInfoString(std::uint16_t connectionId) {
  return connectionManager ? connectionManager->getPeerCertificateText(connectionId) : wxString();
}

std::int32_t LocalApplication::getDriverVersion() {
  ClientDriver* driver = clientDriver.load();
  return driver ? driver->getDriverVersion() : -1;
}

std::int32_t LocalApplication::getDriverFlags() {
  ClientDriver* driver = clientDriver.load();
  return driver ? driver->getDriverFlags() : 0;
}

wxString LocalApplication::getDriverAddressAssignments() { return records.addressAssignments(); }

bool LocalApplication::getDeviceUsbPath(wxString& path, std::uint32_t address,
                                        std::uint16_t connectionId) {
  ClientDriver* driver = clientDriver.load();
  if (!path.empty() || !driver) return false;
  path = driver->get_device_usb_path(address, connectionId);
  return !path.empty();
}

wxString LocalApplication::certList(const wxString& directory) {
  return certificates ? certificates->list(directory) : wxString();
}

bool LocalApplication::certAdd(const wxString& name, const wxString& text) {
  return certificates && certificates->add(name, text);
}

bool LocalApplication::certRemove(const wxString& name) {
  return certificates && certificates->remove(name);
}

wxString LocalApplication::certGet(const wxString& name) {
  return certificates ? certificates->get(name) : wxString();
}

wxString LocalApplication::showLog() { return activeLog ? activeLog->getLogText() : wxString(); }

bool LocalApplication::isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName) {
  return connectionManager && connectionManager->isHiddenHub(hostOrName, port, byName);
}

bool LocalApplication::hasDuplicateName(const wxString& hubSerial, std::uint16_t connectionId) {
  return connectionManager && connectionManager->hasDuplicateName(hubSerial, connectionId);
}

std::uint32_t LocalApplication::managerRxBufferSize(std::uint32_t request) {
  std::uint32_t size = rxBufferSize.load();
  // A request only ever lowers the size.
  while (request != 0 && request < size && !rxBufferSize.compare_exchange_weak(size, request)) {
  }
  size = rxBufferSize.load();
  if (size >= kSmallestRxBuffer && size <= kLargestRxBuffer) return size;
  wxLogMessage("Unknown rxBuffer %u, setting to %u", size / 1024, kFallbackRxBuffer / 1024);
  rxBufferSize = kFallbackRxBuffer;
  return kFallbackRxBuffer;
}

void LocalApplication::flushConfig() {
  if (config) config->flush();
}

void LocalApplication::controlMulticastLookups(bool stop) {
  for (const char* service : {"Bonjour", "Bonjour SSL"}) {
    LookupStateControlEvent control;
    control.serviceName = service;
    control.state = stop ? kLookupStop : kLookupStart;
    postEvent<EVT_LOOKUP_CONTROL>(control);
  }
}

void LocalApplication::handleAutofindChanged(wxThreadEvent&) {
  const bool wasOn = configReadBool("/General/AutoFind", autoFind);
  // Discovery follows the setting: a flip that was not stored changes neither.
  if (configWriteBool("/General/AutoFind", !wasOn)) controlMulticastLookups(wasOn);
}

void LocalApplication::handleAutofindOff(wxThreadEvent&) {
  if (configWriteBool("/General/AutoFind", false)) controlMulticastLookups(true);
}

void LocalApplication::handleAutofindIpv6Changed(wxThreadEvent&) {
  configWriteBool("/General/BonjourIPv6", !configReadBool("/General/BonjourIPv6", true));
}

void LocalApplication::handleUseAllHubAddressesChanged(wxThreadEvent&) {
  configWriteBool("/General/UseAllHubAddresses",
                  !configReadBool("/General/UseAllHubAddresses", false));
}

void LocalApplication::handleSetTraceMessages(wxThreadEvent& event) {
  const wxString text = event.GetString();
  if (text.IsSameAs("traceMsgs=on", false)) {
    traceMessages = true;
  } else if (text.IsSameAs("traceMsgs=off", false)) {
    traceMessages = false;
  }
}

void LocalApplication::handleSynchronousGetPassword(wxThreadEvent& event) {
  const auto request = takePayload<EVT_GET_SSL_PASSWORD>(event);
  if (!request) return;
  wxString answer;
  if (parts.askKeyPassword) {
    answer = parts.askKeyPassword(request->prompt);
  } else {
    wxLogMessage("Unable to get password with no GUI");
  }
  answerPasswordRequest(*request, answer);
}

int LocalApplication::askQuestion(const wxString& question, long style) {
  return parts.askQuestion(question, style);
}

void LocalApplication::handleAppExitRequest(wxThreadEvent& event) {
  const auto request = takePayload<EVT_APP_EXIT_REQUEST>(event);
  ClientDriver* driver = clientDriver.load();
  if (request && request->confirm && driver && driver->getUsedDeviceCount() != 0 &&
      askQuestion(translate("QUIT_WHILE_USING_MSG"), kWarningNoDefault) != wxYES) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(driverLock);
  if (exiting) return;
  exiting = true;
  if (clientDriver.load()) {
    postEvent<EVT_STOP_DRIVER>();
  } else {
    postEvent<EVT_STOP_CONNECTIONS>();
  }
}

void LocalApplication::handleAppExitReady(wxThreadEvent&) { finishAppExit(); }

void LocalApplication::finishAppExit() {
  // The exit may run inside the loop of a modal prompt of the window, which must not be
  // destroyed under it: the prompt is asked to close, and the exit goes on once its loop
  // has ended (or after a bound, when it does not end).
  if (ownedController && !ownedController->readyToStop()) {
    const auto now = std::chrono::steady_clock::now();
    if (!modalCloseStart) modalCloseStart = now;
    if (now - *modalCloseStart < kModalCloseLimit && wxAppConsole::GetInstance()) {
      // Asked again after a pause: a call queued at once would run before the prompt's loop
      // had a turn to end, and queued anew each time, it would keep the loop from ending.
      if (!modalCloseRetry) {
        modalCloseRetry = std::make_unique<wxTimer>();
        modalCloseRetry->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { finishAppExit(); });
      }
      modalCloseRetry->StartOnce(static_cast<int>(kModalCloseStep.count()));
      return;
    }
    wxLogError("A prompt did not close within %lld s; ending without waiting for it",
               static_cast<long long>(kModalCloseLimit.count()));
  }
  unbindEvents();
  delayedActions.stop();
  if (ipcServer) {
    ipcServer->stop();
    ipcServer.reset();
  }
  if (ownedController) {
    ownedController->stop();
    controller = nullptr;
    ownedController.reset();
  }
  // Out of the slot before it goes: the connections read the slot on their own threads.
  std::unique_ptr<ClientDriver> driver(clientDriver.exchange(nullptr));
  driver.reset();
  connectionManager = nullptr;
  ownedConnectionManager.reset();
  flushConfig();
  if (runningAsService) {
    if (wxAppConsole* framework = wxAppConsole::GetInstance()) framework->ExitMainLoop();
  }
  if (deleteConfigOnExit && config) config->reset();
  config.reset();
  // What the hub links logged on their own threads (all ended now) waits for the main thread
  // to write it; written now, it comes before the last line rather than after it.
  wxLog::FlushActive();
  if (runningAsService) {
    wxLogMessage("Remoxa service stopping.");
    return;
  }
  const int status = platformState.exitStatus;
  wxLogMessage("Remoxa stopping with exit %d.", status);
  wxLog::FlushActive();
  if (parts.beforeProcessExit) parts.beforeProcessExit();
  std::exit(status);
}

void LocalApplication::handleInstallUninstallService(wxThreadEvent&) {
  ClientDriver* driver = clientDriver.load();
  if (driver && driver->getUsedDeviceCount() > 0) {
    postEvent<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(
        MessageBoxEvent(translate("INSTALL_SERVICE_BUSY_USING_MSG"), MessageBoxEvent::kError));
    return;
  }
  AppExitRequestPayload request;
  request.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

void LocalApplication::handleIgnoreDeviceRequest(wxThreadEvent& event) {
  const auto request = takePayload<EVT_IGNORE_DEVICE_REQUEST>(event);
  if (!request) return;
  const wxString question = wxString::Format(translate("IGNORE_DEVICE_QUESTION"),
                                             static_cast<unsigned>(request->idVendor),
                                             static_cast<unsigned>(request->idProduct));
  if (askQuestion(question, kQuestion) == wxYES) postEvent<EVT_IGNORE_DEVICE>(*request);
}
