/*
 * Turns the request text of a local client into an answer, splitting the work between the client's
 * connection thread and the main thread. processRequest wraps the text in a shared state, lists it
 * as in flight and posts it; onRequest takes it on the main thread, dispatch finds the table row
 * and checks access, and the handler's answer returns through the same state. If the handler left
 * a waiter, the connection thread then holds the answer back until a device or group report
 * completes it. The in-flight list and the stopped flag share one mutex, so that a stop can
 * release the requests still waiting.
 */
#include "CommandInterpreter.h"

#include <algorithm>
#include <wx/log.h>

#include "CommandAnswers.h"
#include "HelpTexts.h"
#include "IpcRequestState.h"
#include "core/EventBus.h"
#include "core/ProductVersion.h"

namespace {

// Must stay the same text as the first row of the table: processRequest and answerWithoutAccess
// compare with this constant to answer the word without posting an event.
const wxString kIsService = "IS SERVICE";
// Access level bits: 1 the caller is root, 2 the caller is the engine's user.
constexpr int kSameUserBit = 2;

using command_answers::kFailed;
using command_answers::kOk;

// The interpreter's own answers; the word handlers add their own texts.
const wxString kAccessRefused = "ERROR: Invalid access for action";
const wxString kUnknownRequest = "ERROR: Unknown IPC request";
// Given by the connection thread itself, so it reaches the client even while the main thread is
// stuck.
const wxString kNotTakenInTime = "ERROR: Manager did not answer in time";
const wxString kNoWindow = "ERROR: No window";

// The power cycles a hub of 4.2.1 or later does in one request.
constexpr std::uint32_t kPowerCycleGroup = 1;
constexpr std::uint32_t kPowerCyclePort = 2;

// The handlers answer as soon as the event is posted, so their OK means that the exit was asked
// for, not that the program has ended.
void postExitRequest() {
  AppExitRequestPayload payload;
  payload.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(payload);
}

}  // namespace

// Keeps a reference to the engine, which must therefore outlive the interpreter.
CommandInterpreter::CommandInterpreter(LocalApplication& servedEngine, Variant program,
                                       bool asService, Timing limits)
    : engine(servedEngine), variant(program), runningAsService(asService), timing(limits) {
  // Bound in the constructor body, when all members exist, because a report may reach the waiters
  // as soon as its handler is bound.
  bindings.bind(EVT_DEVICE_INFO, &CommandInterpreter::onDeviceReport, this);
  bindings.bind(EVT_GROUP_INFO, &CommandInterpreter::onGroupReport, this);
  bindings.bind(EVT_IPC_REQUEST, &CommandInterpreter::onRequest, this);
}

// After an explicit stop this runs stop a second time; it then finds inFlight empty, since
// processRequest adds nothing once stopped is set.
CommandInterpreter::~CommandInterpreter() { stop(); }

// Built at the first call and then shared by all interpreters. Words are compared for equality,
// not as prefixes, so "LIST" does not hide "LIST FULL" further down. A row whose access is Anyone
// must also be answered in answerWithoutAccess, because processRequest sends level 0 there and not
// through this table.
const std::vector<CommandInterpreter::CommandWord>& CommandInterpreter::table() {
  // Lookup order: the first row that matches decides.
  static const std::vector<CommandWord> words = {
      {"IS SERVICE", false, Access::Anyone, &call<&CommandInterpreter::handleIsService>},
      {"SHOW", true, Access::SameUser, &call<&CommandInterpreter::handleShow>},
      {"GET FULL STATE", false, Access::AnyAccess, &call<&CommandInterpreter::handleGetFullState>},
      {"CONNECT DEVICE", false, Access::AnyAccess, &call<&CommandInterpreter::handleConnectDevice>},
      {"EXIT", false, Access::AnyAccess, &call<&CommandInterpreter::handleExit>},
      {"STOP_SVC", false, Access::AnyAccess, &call<&CommandInterpreter::handleStop>},
      {"STOP", false, Access::AnyAccess, &call<&CommandInterpreter::handleStop>},
      {"DISCONNECT DEVICE", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleDisconnectDevice>},
      {"DEVICE NAME", false, Access::AnyAccess, &call<&CommandInterpreter::handleDeviceName>},
      {"GROUP NAME", false, Access::AnyAccess, &call<&CommandInterpreter::handleGroupName>},
      {"DEVICE INFO", false, Access::AnyAccess, &call<&CommandInterpreter::handleDeviceInfo>},
      {"CONNECT GROUP", false, Access::AnyAccess, &call<&CommandInterpreter::handleConnectGroup>},
      {"DISCONNECT GROUP", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleDisconnectGroup>},
      {"DISCONNECT ALL GROUPS", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleDisconnectAllGroups>},
      {"GROUP INFO", false, Access::AnyAccess, &call<&CommandInterpreter::handleGroupInfo>},
      {"LIST", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         // The false makes the comparison ignore case: "FULL" and "full" both ask for the detailed
         // list, and anything else gives the plain one.
         return self.listText(context.tokens.a1.IsSameAs("FULL", false));
       }},
      {"LIST FULL", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext&) -> IpcAnswer { return self.listText(true); }},
      {"LIST JSON", false, Access::AnyAccess, &call<&CommandInterpreter::listJsonText>},
      {"HELP", false, Access::AnyAccess, &call<&CommandInterpreter::handleHelp>},
      {"HELP EXAMPLES", false, Access::AnyAccess, &call<&CommandInterpreter::handleHelpExamples>},
      {"ASSIGN PORT", false, Access::AnyAccess, &call<&CommandInterpreter::handleAssignPort>},
      {"AUTOFIND", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         // The default is read from the engine at each request, whereas the other on/off rows pass
         // a constant.
         return self.handleOnOffSetting(context, "/General/AutoFind", self.engine.autoFind,
                                        &deliverEvent<EVT_AUTOFIND_CHANGED>);
       }},
      {"USEALLHUBADDRS", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleOnOffSetting(context, "/General/UseAllHubAddresses", false,
                                        &deliverEvent<EVT_USE_ALL_HUB_ADDRESSES_CHANGED>);
       }},
      {"AUTOFIND IPV6", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleOnOffSetting(context, "/General/BonjourIPv6", true,
                                        &deliverEvent<EVT_AUTOFIND_IPV6_CHANGED>);
       }},
      {"SHOW LOG", false, Access::AnyAccess, &call<&CommandInterpreter::handleShowLog>},
      {"CLEAR LOG", false, Access::AnyAccess, &call<&CommandInterpreter::handleClearLog>},
      {"AUTOCONNECT ALL", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleOnOffSetting(context, "/AutoShare/All", false,
                                        &deliverEvent<EVT_AUTOCONNECT_ALL_CHANGED>);
       }},
      {"AUTOCONNECT HUB", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         // Setting and clearing a rule share one handler; this literal is all that tells the two
         // words apart, here and in the group rows below.
         return self.handleAutoconnectHub(context, "on");
       }},
      {"AUTOCONNECT CLEAR HUB", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleAutoconnectHub(context, "off");
       }},
      {"AUTOCONNECT GROUP", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleAutoconnectGroup(context, "on");
       }},
      {"AUTOCONNECT CLEAR GROUP", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleAutoconnectGroup(context, "off");
       }},
      {"AUTOCONNECT CLEAR ALL", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleAutoconnectClearAll>},
      {"KNOWN HUB ADD", false, Access::AnyAccess, &call<&CommandInterpreter::handleKnownHubAdd>},
      {"KNOWN HUB REMOVE", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleKnownHubRemove>},
      {"KNOWN HUB REMOVE ALL", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext&) -> IpcAnswer {
         // The key and the flag belong together: true goes with the manual hubs, false with the
         // hidden hubs. Change them as a pair.
         return self.handleRemoveAllHubs("/Settings/ManualHubs", true);
       }},
      {"KNOWN HUB LIST", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext&) -> IpcAnswer {
         return self.hubListText("/Settings/ManualHubs");
       }},
      {"HIDDEN HUB ADD", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         // Adding and removing a hidden hub differ just in the event that is handed to the shared
         // handler.
         return self.handleHiddenHub(context, &deliverEvent<EVT_HIDDEN_HUB_ADD>);
       }},
      {"HIDDEN HUB REMOVE", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handleHiddenHub(context, &deliverEvent<EVT_HIDDEN_HUB_REMOVE>);
       }},
      {"HIDDEN HUB REMOVE ALL", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext&) -> IpcAnswer {
         return self.handleRemoveAllHubs("/Settings/HiddenHubs", false);
       }},
      {"HIDDEN HUB LIST", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext&) -> IpcAnswer {
         return self.hubListText("/Settings/HiddenHubs");
       }},
      {"HUB INFO", false, Access::AnyAccess, &call<&CommandInterpreter::handleHubInfo>},
      {"HUB NAME", false, Access::AnyAccess, &call<&CommandInterpreter::handleHubName>},
      {"VERSION", false, Access::AnyAccess, &call<&CommandInterpreter::handleVersion>},
      {"SET CLIENTID", false, Access::AnyAccess, &call<&CommandInterpreter::handleSetClientId>},
      {"POWER CYCLE", false, Access::AnyAccess, &call<&CommandInterpreter::handlePowerCycle>},
      {"POWER CYCLE GROUP", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handlePowerCycleV2(context, kPowerCycleGroup);
       }},
      {"POWER CYCLE PORT", false, Access::AnyAccess,
       [](CommandInterpreter& self, RequestContext& context) -> IpcAnswer {
         return self.handlePowerCycleV2(context, kPowerCyclePort);
       }},
      {"SET KEEPALIVES", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleSetKeepAlives>},
      {"SUPPORT FILE", false, Access::AnyAccess, &call<&CommandInterpreter::handleSupportFile>},
      {"REFRESH HUBS", false, Access::AnyAccess, &call<&CommandInterpreter::handleRefreshHubs>},
      {"CERTIFICATE LIST", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleCertificateList>},
      {"CERTIFICATE REMOVE", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleCertificateRemove>},
      {"CONFIG_WRITE_STRING", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigWriteString>},
      {"CONFIG_WRITE_BOOL", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigWriteBool>},
      {"CONFIG_WRITE_INT", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigWriteInt>},
      {"CONFIG_READ_STRING", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigReadString>},
      {"CONFIG_READ_LONG", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigReadInt>},
      {"CONFIG_READ_INT", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigReadInt>},
      {"CONFIG_READ_BOOL", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleConfigReadBool>},
      {"CREATE_SUPPORT_FILE", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleCreateSupportFile>},
      {"CONFIG_RESET", false, Access::AnyAccess, &call<&CommandInterpreter::handleConfigReset>},
      {"EVT", false, Access::AnyAccess, &call<&CommandInterpreter::handleEvt>},
      {"GET_CONNECTION_IP_AS_STRING", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleGetConnectionIpAsString>},
      {"GET_SSL_PEER_INFO_STRING", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleGetSslPeerInfoString>},
      {"CERT_LIST", false, Access::AnyAccess, &call<&CommandInterpreter::handleCertList>},
      {"CERT_ADD", false, Access::AnyAccess, &call<&CommandInterpreter::handleCertAdd>},
      {"CERT_REMOVE", false, Access::AnyAccess, &call<&CommandInterpreter::handleCertRemove>},
      {"CERT_GET", false, Access::AnyAccess, &call<&CommandInterpreter::handleCertGet>},
      {"DELETE_CONFIG_ON_EXIT", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleDeleteConfigOnExit>},
      {"DRIVER_ADDRESS_ASSIGNMENTS", false, Access::AnyAccess,
       &call<&CommandInterpreter::handleDriverAddressAssignments>},
      {"DRIVER_VERSION", false, Access::AnyAccess, &call<&CommandInterpreter::handleDriverVersion>},
      {"DRIVER_FLAGS", false, Access::AnyAccess, &call<&CommandInterpreter::handleDriverFlags>},
  };
  return words;
}

// Returns a pointer into the static table, so the caller does not own it, or null when no row
// matches.
const CommandInterpreter::CommandWord* CommandInterpreter::findWord(const CommandTokens& tokens) {
  for (const CommandWord& row : table()) {
    // CmpNoCase gives 0 for equal text. With the whole request compared, "show" finds the SHOW
    // row, while "SHOW LOG" fails there and goes on to its own row.
    const bool matches = row.matchesWholeRequest ? tokens.request.CmpNoCase(row.word) == 0
                                                 : tokens.word == row.word;
    if (matches) return &row;
  }
  return nullptr;
}

// Level 1 (root alone) passes AnyAccess but not SameUser, as 1 & 2 is 0; levels 2 and 3 pass both.
// Level 0 passes Anyone alone.
bool CommandInterpreter::allows(Access needed, int permission) {
  switch (needed) {
    case Access::Anyone:
      return true;
    case Access::SameUser:
      return (permission & kSameUserBit) != 0;
    case Access::AnyAccess:
      return permission != 0;
  }
  // Reached just for a value outside the enumeration, which is refused.
  return false;
}

IpcAnswer CommandInterpreter::dispatch(const wxString& request, int permission,
                                      std::shared_ptr<ListenFor>& waiter) {
  const CommandTokens tokens = CommandTokens::parse(request);
  const CommandWord* row = findWord(tokens);
  // At level 0 an unknown word gets the same refusal as a known one that needs access, so the
  // answer does not reveal which words exist.
  if (!row) return permission == 0 ? kAccessRefused : kUnknownRequest;
  if (!allows(row->needed, permission)) return kAccessRefused;
  // The context refers to the local tokens and to the caller's waiter, so a handler must not keep
  // it beyond its call.
  RequestContext context{tokens, permission, waiter};
  return row->handler(*this, context);
}

// Must give what dispatch would give at level 0. That holds while IS SERVICE is the one row open
// to Anyone.
IpcAnswer CommandInterpreter::answerWithoutAccess(const wxString& request) {
  return CommandTokens::parse(request).word == kIsService ? isServiceAnswer(0) : kAccessRefused;
}

// Level 0 matters just for a service: it gets "TRUE,NOAUTH" there and plain "FALSE" otherwise. The
// flag is const, so both threads may read it without the lock.
wxString CommandInterpreter::isServiceAnswer(int permission) const {
  if (!runningAsService) return "FALSE";
  return permission != 0 ? "TRUE" : "TRUE,NOAUTH";
}

IpcAnswer CommandInterpreter::processRequest(const wxString& request, int permission) {
  // Callers without access are settled here, so they cost the main thread nothing.
  if (permission == 0) return answerWithoutAccess(request);
  if (CommandTokens::parse(request).word == kIsService) return isServiceAnswer(permission);

  // Shared with the event payload and inFlight: if this thread gives up and returns, the main
  // thread can still ask the state whether to run the request.
  auto state = std::make_shared<IpcRequestState>();
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    // Checked under the same lock that adds the state. Either stop finds the state in the list and
    // answers it, or this thread sees the flag; no request falls between the two.
    if (stopped) return kFailed;
    inFlight.push_back(state);
  }
  IPCRequestPayload payload;
  payload.sync = state;
  payload.request = request;
  payload.permission = permission;
  // Posted after the state is listed: if stop unbinds the handler before the event is handled, it
  // still finds the state and answers it.
  postEvent<EVT_IPC_REQUEST>(payload);

  IpcRequestState::Outcome outcome = state->await(timing.takeLimit);
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    // If stop has already swapped the list out, remove finds nothing and the erase covers an empty
    // range. The lock is released before the wait for an acknowledgement below.
    inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), state), inFlight.end());
  }
  if (!outcome.taken) {
    // The type behind count() depends on the library, so the cast makes it fit %lld. With the
    // default limit the text says 30000 ms.
    wxLogWarning("Command request not taken by the main thread within %lld ms",
                 static_cast<long long>(timing.takeLimit.count()));
    return kNotTakenInTime;
  }
  // The answer is a member of outcome, so without the explicit move it would be copied.
  if (!outcome.waiter) return std::move(outcome.answer);
  // This wait belongs on the connection thread: the reports that complete the waiter are handled
  // on the main thread, which has to stay free for them.
  return awaitAcknowledgement(outcome.waiter, std::move(outcome.answer));
}

IpcAnswer CommandInterpreter::awaitAcknowledgement(const std::shared_ptr<ListenFor>& waiter,
                                                   IpcAnswer answer) {
  const bool acknowledged = waiter->awaitCompletion(timing.acknowledgementLimit);
  // Removed whatever the result, so that finished requests do not pile up in the waiters. The
  // result is already saved in acknowledged.
  waiters.remove(waiter);
  // On failure the handler's own answer is dropped. FAILED then means that no acknowledgement was
  // seen; nothing here undoes what the handler did.
  return acknowledged ? std::move(answer) : IpcAnswer(kFailed);
}

// Registering alone delays no answer: the handler must also store the result in its context's
// waiter, from where onRequest passes it to the connection thread that waits for it and removes
// it.
std::shared_ptr<ListenFor> CommandInterpreter::addListener(std::uint32_t addressOrGroup,
                                                           std::uint16_t connectionId,
                                                           ListenFor::Kind kind) {
  return waiters.add(addressOrGroup, connectionId, kind);
}

void CommandInterpreter::stop() {
  // First, so that no further request or report event reaches the handlers while the rest is wound
  // up.
  bindings.unbindAll();
  std::vector<std::shared_ptr<IpcRequestState>> unanswered;
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    stopped = true;
    // Taking the whole list lets the states be answered outside the lock, which the woken
    // connection threads need in order to remove their entries.
    unanswered.swap(inFlight);
  }
  for (const auto& state : unanswered) state->answer(kFailed);
  // Releases the threads that already have their answer but still wait for a hub. With the request
  // handler unbound, no request event can add a waiter after this.
  waiters.cancelAll();
}

void CommandInterpreter::onRequest(wxThreadEvent& event) {
  const auto payload = takePayload<EVT_IPC_REQUEST>(event);
  if (!payload) return;
  // Without a state there is nobody to answer, so the request is dropped unrun.
  if (!payload->sync) {
    wxLogInfo("Command request without a requester dropped");
    return;
  }
  // A request its connection thread gave up on, or that the stop answered, is not run.
  if (!payload->sync->take()) {
    wxLogInfo("Command request dropped: its requester no longer waits for it");
    return;
  }
  std::shared_ptr<ListenFor> waiter;
  IpcAnswer answer = dispatch(payload->request, payload->permission, waiter);
  // Once take has succeeded, each path must end in this call; a return in between would leave the
  // connection thread waiting. The waiter is null for words that need no acknowledgement.
  payload->sync->answer(std::move(answer), waiter);
}

void CommandInterpreter::onDeviceReport(wxThreadEvent& event) {
  if (const auto report = takePayload<EVT_DEVICE_INFO>(event)) {
    waiters.completeFor(*report);
    // Skip lets wxWidgets go on to other handlers of the report; without it the event would end
    // here.
    event.Skip();
  }
}

void CommandInterpreter::onGroupReport(wxThreadEvent& event) {
  if (const auto report = takePayload<EVT_GROUP_INFO>(event)) {
    waiters.completeFor(*report);
    event.Skip();
  }
}

// processRequest answers this word before posting anything, so this handler serves direct calls of
// dispatch, with the same text.
wxString CommandInterpreter::handleIsService(RequestContext& context) {
  return isServiceAnswer(context.permission);
}

wxString CommandInterpreter::handleShow(RequestContext&) {
  // The headless program binds nothing to the event; it still goes out, as in the desktop
  // program, but the caller learns that no window will show.
  postEvent<EVT_SHOW_MAIN_WINDOW>();
  return variant == Variant::Headless ? kNoWindow : kOk;
}

wxString CommandInterpreter::handleExit(RequestContext&) {
  // A background service ends only by "STOP" or "STOP_SVC".
  if (!runningAsService) postExitRequest();
  // A service gives OK too, although nothing was posted for it.
  return kOk;
}

// Serves both STOP and STOP_SVC and does not look at runningAsService, so either word also ends a
// program that is no service.
wxString CommandInterpreter::handleStop(RequestContext&) {
  postExitRequest();
  return kOk;
}

// The text depends on the program variant, unlike the examples below, which are the same for both.
wxString CommandInterpreter::handleHelp(RequestContext&) { return helpText(variant); }

wxString CommandInterpreter::handleHelpExamples(RequestContext&) { return helpExamplesText(); }

wxString CommandInterpreter::handleVersion(RequestContext&) { return kProductVersion; }
