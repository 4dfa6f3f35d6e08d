#pragma once
// The engine: the in-process Application. It owns the settings, the log target, the
// controller, the command server, the connection manager, the client driver and the hub
// model; it starts them in order and ends them in one orderly chain, whoever asks. The
// work on the model that keeps state of its own is done by collaborators it owns, to which
// its event handlers hand each payload: device and group use (DeviceAndGroupUse, which
// also runs the client hooks), saved device passwords (DevicePasswords) and port power
// cycling (PortPowerCycler).
//
// It is the second base of the program's framework application object (the shell), which
// hands it the framework's start-up callbacks.
//
// Threads: start, the handlers and the exit on the main thread. The settings, the
// certificate files and the connection facts may be asked from any thread (the store and
// the components serialise them). Locks: the record mutex before the driver mutex, the
// connection manager's or the store's; the store's lock is always innermost.
#include <wx/string.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "CommandServer.h"
#include "Controller.h"
#include "DeviceAndGroupUse.h"
#include "DevicePasswords.h"
#include "EngineScheduler.h"
#include "PortPowerCycler.h"
#include "StartRefusal.h"
#include "core/CertificateFiles.h"
#include "core/ConfigStore.h"
#include "core/ConnectionRecords.h"
#include "core/CustomLog.h"
#include "core/EventBindings.h"
#include "core/payloads/AddressConnIdStringPayload.h"
#include "discovery/ConnectionManager.h"
#include "engine/support/SupportArchive.h"
#include "hub/EngineServices.h"

class ClientDriver;

class LocalApplication : public EngineServices {
 public:
  // Where the engine's parts come from; tests replace them.
  struct Parts {
    // Makes the command server: the program's shell gives the command socket's, a test a
    // stand-in. Without one, or when it makes none, the engine serves no commands, and an
    // engine running as a service does not start.
    std::function<std::unique_ptr<CommandServer>(LocalApplication&)> commandServer;
    // The kernel's virtual host controller is there and usable (it may load its module).
    std::function<bool()> checkDriver;
    ConnectionManager::Timing connectionTiming;
    // Makes and starts the client driver on the first device use; none when it cannot start.
    std::function<std::unique_ptr<ClientDriver>(LocalApplication&)> startClientDriver;
    // The clock of the delayed uses.
    EngineScheduler::Clock clock;
    // The program this engine serves; it decides what the support archive says of it.
    enum class Variant { Headless, Desktop } variant = Variant::Headless;
    // The largest settings file read at a start, and so written; tests make it small.
    std::size_t largestSettingsFile = ConfigStore::kLargestSettingsFile;
    // The support archive's commands and their time limits.
    SupportArchive::CommandTable supportCommands = SupportArchive::standardCommands();
    SupportArchive::Limits supportLimits;
    // The engine's user interface, made once the command server runs; the console controller
    // when none is given. The desktop program gives its window here.
    std::function<std::unique_ptr<Controller>(LocalApplication&)> controller;
    // A yes/no question for the user (wxYES or wxNO); without one the question is logged and
    // answered yes, as where nobody could answer it.
    std::function<int(const wxString& question, long style)> askQuestion;
    // Asks the user for the client key's password (the prompt given) and returns what was
    // entered, empty when the user declined; without one nobody is asked and the answer is
    // empty. Either way the waiting connection gets its answer.
    std::function<wxString(const wxString& prompt)> askKeyPassword;
    // Keeps why the start is refused, beside the printed reason, for the program to show once
    // this engine and its lock are gone (StartRefusal): the desktop program's box. Without one
    // the printed reason is all.
    StartRefusal::Keep keepStartRefusal;
    // The desktop engine's exit ends the process (std::exit) once its command server,
    // driver and settings are gone; what the owner must still do at that orderly end runs
    // here, last.
    std::function<void()> beforeProcessExit;
  };

  // Two constructors rather than a default argument, which cannot use the defaults of
  // Parts before the class is complete.
  LocalApplication();
  explicit LocalApplication(Parts parts);
  ~LocalApplication() override;
  LocalApplication(const LocalApplication&) = delete;
  LocalApplication& operator=(const LocalApplication&) = delete;

  // The command line as the shell read it ("-e" clears autoFind).
  void useCommandLine(const CommandLine& parsed);

  // The start-up sequence; true when the engine runs, false when the program is to end (the
  // exit status kept says why).
  bool start();
  // The settings file: "-c", else "rmxu.ini" in ".Remoxa" of the home directory (made when
  // missing). False when it needs the home and the home's name cannot be read (refuseStart).
  // Part of start; tests call it on its own.
  bool initializeAndLoadConfig();
  wxString getConfigDir() const;

  // Application
  SettingsStore& settings() override { return *config; }
  wxString getConnectionIpAsString(std::uint16_t connectionId) override;
  std::int32_t getDriverVersion() override;
  std::int32_t getDriverFlags() override;
  wxString getDriverAddressAssignments() override;
  wxString getSslPeerInfoString(std::uint16_t connectionId) override;
  bool isExiting() override { return exiting; }
  void setExiting(bool value) override { exiting = value; }
  bool getDeviceUsbPath(wxString& path, std::uint32_t address, std::uint16_t connectionId) override;
  wxString certList(const wxString& directory) override;
  bool certAdd(const wxString& name, const wxString& text) override;
  bool certRemove(const wxString& name) override;
  wxString certGet(const wxString& name) override;
  wxString showLog() override;
  wxString CreateSupportZip(const wxString& text) override;

  // EngineServices
  wxString getConfigFilePath() override { return configPath; }
  bool isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName) override;
  std::uint32_t managerRxBufferSize(std::uint32_t request) override;
  std::mutex& certificateMutex() override { return certificateLock; }
  ClientDriverSlot& clientDriverSlot() override { return clientDriver; }
  void flushConfig() override;
  bool hasDuplicateName(const wxString& hubSerial, std::uint16_t connectionId) override;
  void devicePasswordSent(std::uint32_t address, std::uint16_t connectionId) override {
    uses.devicePasswordSent(address, connectionId);
  }

  // A yes/no question for the user (Parts::askQuestion). wxYES or wxNO.
  int askQuestion(const wxString& question, long style);

  ConnectionRecords& connectionRecords() { return records; }
  // The full-state document (UTF-8) and the hub-name lookups over this engine's records.
  std::string getFullState();
  wxString getQualifiedHubName(std::uint16_t connectionId) const;
  wxString getHubNameByConnectionId(std::uint16_t connectionId) const;
  // The hub cycles a group's or a port's power in one request (4.2.1 and later).
  bool cyclesPowerByType(std::uint16_t connectionId) const;
  std::recursive_mutex& driverMutex() { return driverLock; }

  // The rule marker of the reports: "*" for the item's own rule, "+" for a wider one, " ".
  static wxString autoConnectMarker(bool inherited, bool explicitRule);
  // Writes "1" for an absent key or any value but "1", else "0"; true when it stored "1". A
  // rule whose flip was not stored stays as it was and is not acted on.
  bool toggleRuleOn(const wxString& key);
  // Makes and starts the client driver unless it exists or the engine is exiting; true when
  // a driver exists.
  bool bindClientDriver();

  // What waits for the hub or for time; for tests and invariant checks.
  const QualifiedItemList& deferredDeviceBinds() const { return uses.deferredDevices(); }
  const QualifiedItemList& deferredGroupBinds() const { return uses.deferredGroups(); }
  const QualifiedItemList& groupsTakenAway() const { return uses.groupsTakenAway(); }
  const std::vector<AddressConnIdStringPayload>& passwordsWaitingToBeSaved() const {
    return passwords.waitingToBeSaved();
  }
  EngineScheduler& scheduler() { return delayedActions; }

  // The text reports over the records, on the main thread; each holds the record lock while
  // it reads and is empty when nothing matches. The device list is the body of "LIST"; with
  // detail every line is followed by its report, indented. A device report on a device this
  // client uses stores the USB path that the driver finds for it.
  wxString listDevices(bool detail);
  wxString hubInfo(std::uint16_t connectionId);
  wxString deviceInfo(std::uint32_t address, std::uint16_t connectionId);
  wxString groupInfo(std::uint8_t group, std::uint16_t connectionId);
  // "UNDETERMINED" below 0, then "LOW", "FULL", "HIGH", "SUPERSPEED", "SUPERSPEED PLUS".
  static wxString speedSTR(std::int32_t speed);
  // The one-based numbers of the ports set in the mask, in order, separated by blanks.
  static wxString portListText(std::uint32_t portMask);

 private:
  void bindEvents();
  void unbindEvents() { bindings.unbindAll(); }
  // The log target: "-l", else "rmxu.log" in ".Remoxa" of the home directory, the fallback
  // of a "-l" file too. False when it needs the home and the home's name cannot be read.
  bool initLogging();
  // A start that cannot go on because the home is needed and its name cannot be read: said
  // for the person who started it (and in the log when there is one), status 1
  // (StartRefusal).
  bool refuseStart(const wxString& homeProblem);
  void initAdminIfSet();
  bool startIpcServer();

  void handleAutofindChanged(wxThreadEvent& event);
  void handleAutofindOff(wxThreadEvent& event);
  void handleAutofindIpv6Changed(wxThreadEvent& event);
  void handleUseAllHubAddressesChanged(wxThreadEvent& event);
  void handleSetTraceMessages(wxThreadEvent& event);
  void handleSynchronousGetPassword(wxThreadEvent& event);
  void handleAppExitRequest(wxThreadEvent& event);
  void handleAppExitReady(wxThreadEvent& event);
  // How long the exit waits for the controller to close a modal prompt it runs, and how
  // often it looks.
  static constexpr std::chrono::seconds kModalCloseLimit{10};
  static constexpr std::chrono::milliseconds kModalCloseStep{20};
  void handleInstallUninstallService(wxThreadEvent& event);
  void finishAppExit();

  // The hub model and the automatic uses.
  void handleConnectionState(wxThreadEvent& event);
  void handleDeviceInfo(wxThreadEvent& event);
  void handleGroupInfo(wxThreadEvent& event);
  void handleAutoconnectHubRequest(wxThreadEvent& event);
  void handleToggleAutoUse(wxThreadEvent& event);
  void handleAutoconnectGroupRequest(wxThreadEvent& event);
  void handleToggleAutoUseGroup(wxThreadEvent& event);
  void handleAutoconnectAllChanged(wxThreadEvent& event);
  void handleClearAllAutoconnect(wxThreadEvent& event);
  void purgeConnection(std::uint16_t connectionId);

  // Using and releasing devices and groups.
  void handleUseDevice(wxThreadEvent& event);
  void handleUseGroup(wxThreadEvent& event);
  void handleStopUsingDevice(wxThreadEvent& event);
  void handleStopUsingGroup(wxThreadEvent& event);
  void handleDisconnectAllGroups(wxThreadEvent& event);
  void handleBindAck(wxThreadEvent& event);
  void handleGroupBindAck(wxThreadEvent& event);
  void handleUnbindAck(wxThreadEvent& event);
  void handleGroupUnbindAck(wxThreadEvent& event);
  void handleDeviceBindDeferred(wxThreadEvent& event);
  void handleGroupBindDeferred(wxThreadEvent& event);

  // Local names, virtual-port assignments and USB paths.
  void handleRenameHub(wxThreadEvent& event);
  void handleSetDeviceNickname(wxThreadEvent& event);
  void handleSetGroupNickname(wxThreadEvent& event);
  void handleToggleAssignVirtualPort(wxThreadEvent& event);
  void handleAddressAssigned(wxThreadEvent& event);

  // Port power cycling and ignoring devices.
  void handlePowerCyclePort(wxThreadEvent& event);
  void handlePowerCycleV2(wxThreadEvent& event);
  void handleIgnoreDeviceRequest(wxThreadEvent& event);

  // Saved device passwords.
  void handleSaveDevicePassword(wxThreadEvent& event);
  // Posts the two lookup-control events of the multicast DNS services.
  static void controlMulticastLookups(bool stop);

  Parts parts;
  CommandLine line;
  // Since when the exit waits for the controller's modal prompt to close; none before.
  std::optional<std::chrono::steady_clock::time_point> modalCloseStart;
  // Made on the first wait, once the framework runs.
  std::unique_ptr<wxTimer> modalCloseRetry;
  wxString configPath;
  std::unique_ptr<ConfigStore> config;
  std::unique_ptr<CertificateFiles> certificates;
  std::unique_ptr<CustomLog> activeLog;
  // The framework's target before ours, whoever owns it; active again once ours is gone.
  wxLog* previousLog = nullptr;
  std::unique_ptr<CommandServer> ipcServer;
  std::unique_ptr<Controller> ownedController;
  std::unique_ptr<ConnectionManager> ownedConnectionManager;
  ClientDriverSlot clientDriver{nullptr};
  ConnectionRecords records;
  DevicePasswords passwords{*this, records};
  // These two are bound to the delayed actions, which are declared last and made after
  // them; neither schedules anything before start.
  DeviceAndGroupUse uses;
  PortPowerCycler powerCycler{*this, records, delayedActions};
  std::recursive_mutex driverLock;
  std::mutex certificateLock;
  std::atomic<std::uint32_t> rxBufferSize{0x2001000};
  EventBindings bindings;
  // Last: its thread goes first, before anything its actions might reach.
  EngineScheduler delayedActions;
};
