#pragma once
// The command interpreter: turns one request line of a local client into one answer.
//
// Requests arrive on the command socket's connection threads; everything a request does to
// the engine happens on the main thread. processRequest relays the request there as event
// 98 and waits: at most `takeLimit` for the main thread to take it ("ERROR: Manager did not
// answer in time" after that, and the main thread drops it unrun), then for its answer, and
// for the words that must see the hub's acknowledgement, at most `acknowledgementLimit` for
// that ("FAILED" after that). Requests that need no engine state ("IS SERVICE", and every
// request at access level 0) are answered on the connection thread by the same rules.
//
// Dispatch: one table of {word, access needed, handler} in lookup order; the lookup, not the
// handlers, refuses access ("ERROR: Invalid access for action") and unknown words ("ERROR:
// Unknown IPC request"). Access levels: bit 0 the caller is root, bit 1 the caller is the
// engine's user, 0 neither.
//
// Threads: construction, stop, dispatch and addListener on the main thread; processRequest,
// answerWithoutAccess and awaitAcknowledgement on connection threads, never the main thread.
// The object outlives every call in progress (the transport waits for its connection
// threads before destroying it); stop makes every call in progress return promptly.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "CommandTokens.h"
#include "RequestWaiters.h"
#include "core/EventBindings.h"
#include "engine/LocalApplication.h"
#include "ipc/IpcRequestHandler.h"

class HostPortPayload;
class IpcRequestState;

// The interpreter's time limits; tests shorten them. Outside the class so that its member
// defaults serve as a default argument of the constructor.
struct CommandInterpreterTiming {
  std::chrono::milliseconds takeLimit{30000};
  std::chrono::milliseconds acknowledgementLimit{4000};
};

class CommandInterpreter : public IpcRequestHandler {
 public:
  using Variant = LocalApplication::Parts::Variant;
  using Timing = CommandInterpreterTiming;

  // Binds the handlers of events 15, 105 and 98 at once.
  CommandInterpreter(LocalApplication& engine, Variant variant, bool runningAsService,
                     Timing timing = Timing());
  ~CommandInterpreter() override;
  CommandInterpreter(const CommandInterpreter&) = delete;
  CommandInterpreter& operator=(const CommandInterpreter&) = delete;

  IpcAnswer processRequest(const wxString& request, int permission) override;
  IpcAnswer answerWithoutAccess(const wxString& request) override;

  // Unbinds the handlers and answers "FAILED" to every request in flight that has no answer
  // yet (and to every later one); waiters of requests in flight end as not acknowledged.
  void stop();

  // Main thread: the answer to a request, by the table. A word that waits for the hub's
  // acknowledgement sets `waiter`.
  IpcAnswer dispatch(const wxString& request, int permission, std::shared_ptr<ListenFor>& waiter);

  // Main thread (word handlers): registers a waiter for an acknowledgement.
  std::shared_ptr<ListenFor> addListener(std::uint32_t addressOrGroup, std::uint16_t connectionId,
                                         ListenFor::Kind kind);
  // Connection thread: `answer` once the waiter completes, "FAILED" when it does not within
  // the acknowledgement limit; the waiter is removed either way.
  IpcAnswer awaitAcknowledgement(const std::shared_ptr<ListenFor>& waiter, IpcAnswer answer);

 private:
  enum class Access { Anyone, SameUser, AnyAccess };
  struct RequestContext {
    const CommandTokens& tokens;
    int permission;
    std::shared_ptr<ListenFor>& waiter;
  };
  using Handler = IpcAnswer (*)(CommandInterpreter&, RequestContext&);
  struct CommandWord {
    const char* word;
    bool matchesWholeRequest;  // compared with the whole trimmed request, in any case
    Access needed;
    Handler handler;
  };
  template <auto Member>
  static IpcAnswer call(CommandInterpreter& self, RequestContext& context) {
    return (self.*Member)(context);
  }
  static const std::vector<CommandWord>& table();
  static const CommandWord* findWord(const CommandTokens& tokens);
  static bool allows(Access needed, int permission);

  wxString isServiceAnswer(int permission) const;

  wxString handleIsService(RequestContext& context);
  wxString handleShow(RequestContext& context);
  wxString handleExit(RequestContext& context);
  wxString handleStop(RequestContext& context);
  wxString handleHelp(RequestContext& context);
  wxString handleHelpExamples(RequestContext& context);
  wxString handleVersion(RequestContext& context);

  // Devices, groups, reports and the log (CommandDeviceWords.cpp).
  IpcAnswer handleGetFullState(RequestContext& context);
  wxString handleConnectDevice(RequestContext& context);
  wxString handleDisconnectDevice(RequestContext& context);
  wxString handleDeviceName(RequestContext& context);
  wxString handleGroupName(RequestContext& context);
  wxString handleDeviceInfo(RequestContext& context);
  wxString handleConnectGroup(RequestContext& context);
  wxString handleDisconnectGroup(RequestContext& context);
  wxString handleDisconnectAllGroups(RequestContext& context);
  wxString handleGroupInfo(RequestContext& context);
  wxString handleHubInfo(RequestContext& context);
  wxString handleAssignPort(RequestContext& context);
  wxString handleShowLog(RequestContext& context);
  wxString handleClearLog(RequestContext& context);
  wxString handlePowerCycle(RequestContext& context);
  wxString handlePowerCycleV2(RequestContext& context, std::uint32_t type);

  // Hubs, settings, autoconnect rules and lists (CommandHubWords.cpp).
  wxString listText(bool detail);
  wxString listJsonText(RequestContext& context);
  // An on/off setting: flipped by the engine's handler of the event that `flip` delivers,
  // never written here.
  wxString handleOnOffSetting(RequestContext& context, const char* key, bool defaultValue,
                              void (*flip)());
  wxString handleAutoconnectHub(RequestContext& context, const wxString& request);
  wxString handleAutoconnectGroup(RequestContext& context, const wxString& request);
  wxString handleAutoconnectClearAll(RequestContext& context);
  wxString handleKnownHubAdd(RequestContext& context);
  wxString handleKnownHubRemove(RequestContext& context);
  wxString handleHiddenHub(RequestContext& context, void (*deliver)(const HostPortPayload&));
  wxString handleRemoveAllHubs(const char* key, bool knownHubs);
  wxString hubListText(const char* key);
  wxString handleHubName(RequestContext& context);
  wxString handleSetClientId(RequestContext& context);
  wxString handleSetKeepAlives(RequestContext& context);
  wxString handleSupportFile(RequestContext& context);
  wxString handleRefreshHubs(RequestContext& context);
  wxString handleCertificateList(RequestContext& context);
  wxString handleCertificateRemove(RequestContext& context);

  // The desktop front end's words (CommandServiceWords.cpp).
  wxString handleConfigWriteString(RequestContext& context);
  wxString handleConfigWriteBool(RequestContext& context);
  wxString handleConfigWriteInt(RequestContext& context);
  wxString handleConfigReadString(RequestContext& context);
  wxString handleConfigReadInt(RequestContext& context);
  wxString handleConfigReadBool(RequestContext& context);
  wxString handleCreateSupportFile(RequestContext& context);
  wxString handleConfigReset(RequestContext& context);
  wxString handleEvt(RequestContext& context);
  wxString handleGetConnectionIpAsString(RequestContext& context);
  wxString handleGetSslPeerInfoString(RequestContext& context);
  wxString handleCertList(RequestContext& context);
  wxString handleCertAdd(RequestContext& context);
  wxString handleCertRemove(RequestContext& context);
  wxString handleCertGet(RequestContext& context);
  wxString handleDeleteConfigOnExit(RequestContext& context);
  wxString handleDriverAddressAssignments(RequestContext& context);
  wxString handleDriverVersion(RequestContext& context);
  wxString handleDriverFlags(RequestContext& context);

  void onDeviceReport(wxThreadEvent& event);
  void onGroupReport(wxThreadEvent& event);
  void onRequest(wxThreadEvent& event);

  LocalApplication& engine;
  const Variant variant;
  const bool runningAsService;
  const Timing timing;
  RequestWaiters waiters;
  EventBindings bindings;

  std::mutex inFlightMutex;  // guards stopped and inFlight; never held while waiting
  bool stopped = false;
  std::vector<std::shared_ptr<IpcRequestState>> inFlight;
};
