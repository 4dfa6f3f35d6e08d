/*
 * Runs text commands for callers on other threads while the work itself stays on the main thread.
 * A connection thread enters processRequest, which posts the request as an event together with a
 * shared state and blocks on that state. The main thread takes the state in onRequest, finds the
 * word in a table, checks the caller's access and puts the handler's text into the state. If the
 * handler left a waiter, the connection thread waits a second time, until a device or group report
 * completes it. Stopping answers whatever is still waiting.
 */
#include "CommandInterpreter.h"

#include <algorithm>
#include <wx/log.h>

#include "HelpTexts.h"
#include "IpcRequestState.h"
#include "core/EventBus.h"
#include "core/ProductVersion.h"

namespace {

const wxString kIsService = "IS SERVICE";
// Access level bits: 1 the caller is root, 2 the caller is the engine's user.
constexpr int kSameUserBit = 2;

// The interpreter's own answers; the word handlers add their own texts.
const wxString kOk = "OK";
const wxString kFailed = "FAILED";
const wxString kAccessRefused = "ERROR: Invalid access for action";
const wxString kUnknownRequest = "ERROR: Unknown IPC request";
const wxString kNotTakenInTime = "ERROR: Manager did not answer in time";
const wxString kNoWindow = "ERROR: No window";

void postExitRequest() {
  AppExitRequestPayload payload;
  payload.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(payload);
}

}  // namespace

// The handlers are bound here, so requests and reports are served from construction on, without a
// separate start call.
CommandInterpreter::CommandInterpreter(LocalApplication& servedEngine, Variant program,
                                       bool asService, Timing limits)
    : engine(servedEngine), variant(program), runningAsService(asService), timing(limits) {
  bindings.bind(EVT_DEVICE_INFO, &CommandInterpreter::onDeviceReport, this);
  bindings.bind(EVT_GROUP_INFO, &CommandInterpreter::onGroupReport, this);
  bindings.bind(EVT_IPC_REQUEST, &CommandInterpreter::onRequest, this);
}

CommandInterpreter::~CommandInterpreter() { stop(); }

const std::vector<CommandInterpreter::CommandWord>& CommandInterpreter::table() {
  // Lookup order: the first row that matches decides.
  static const std::vector<CommandWord> words = {
      {"IS SERVICE", false, Access::Anyone, &CommandInterpreter::handleIsService},
      {"SHOW", true, Access::SameUser, &CommandInterpreter::handleShow},
      {"EXIT", false, Access::AnyAccess, &CommandInterpreter::handleExit},
      {"STOP_SVC", false, Access::AnyAccess, &CommandInterpreter::handleStop},
      {"STOP", false, Access::AnyAccess, &CommandInterpreter::handleStop},
      {"HELP", false, Access::AnyAccess, &CommandInterpreter::handleHelp},
      {"HELP EXAMPLES", false, Access::AnyAccess, &CommandInterpreter::handleHelpExamples},
      {"VERSION", false, Access::AnyAccess, &CommandInterpreter::handleVersion},
  };
  return words;
}

// The "SHOW" row is compared with the whole request, ignoring case, so "show" matches it and "SHOW
// x" does not. The other rows compare the parsed word exactly.
const CommandInterpreter::CommandWord* CommandInterpreter::findWord(const CommandTokens& tokens) {
  for (const CommandWord& row : table()) {
    const bool matches = row.matchesWholeRequest ? tokens.request.CmpNoCase(row.word) == 0
                                                 : tokens.word == row.word;
    if (matches) return &row;
  }
  return nullptr;
}

// The permission is a set of bits: 1 (root alone) passes AnyAccess but not SameUser, while 2 and 3
// pass both, and 0 passes only Anyone.
bool CommandInterpreter::allows(Access needed, int permission) {
  switch (needed) {
    case Access::Anyone:
      return true;
    case Access::SameUser:
      return (permission & kSameUserBit) != 0;
    case Access::AnyAccess:
      return permission != 0;
  }
  // Reached only for a value outside the enumeration, which is refused.
  return false;
}

wxString CommandInterpreter::dispatch(const wxString& request, int permission,
                                      std::shared_ptr<ListenFor>& waiter) {
  const CommandTokens tokens = CommandTokens::parse(request);
  const CommandWord* row = findWord(tokens);
  // A caller without access gets the same refusal for an unknown word as for a known one, so the
  // answer does not tell which words exist.
  if (!row) return permission == 0 ? kAccessRefused : kUnknownRequest;
  if (!allows(row->needed, permission)) return kAccessRefused;
  RequestContext context{tokens, permission, waiter};
  return (this->*(row->handler))(context);
}

wxString CommandInterpreter::answerWithoutAccess(const wxString& request) {
  return CommandTokens::parse(request).word == kIsService ? isServiceAnswer(0) : kAccessRefused;
}

// A service tells a caller without access "TRUE,NOAUTH", so the caller learns both that it runs
// and that other commands will be refused. Outside a service the permission makes no difference.
wxString CommandInterpreter::isServiceAnswer(int permission) const {
  if (!runningAsService) return "FALSE";
  return permission != 0 ? "TRUE" : "TRUE,NOAUTH";
}

// Called on a connection thread, never on the main thread, which has to be free to take the
// request. Callers without access and the "IS SERVICE" question are answered at once, with no
// event posted.
wxString CommandInterpreter::processRequest(const wxString& request, int permission) {
  if (permission == 0) return answerWithoutAccess(request);
  if (CommandTokens::parse(request).word == kIsService) return isServiceAnswer(permission);

  auto state = std::make_shared<IpcRequestState>();
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    // Checked under the same lock that stop() uses to empty the list: a request is either listed
    // in time to be answered by the stop or refused here. Otherwise it could wait for a main
    // thread handler that is already unbound.
    if (stopped) return kFailed;
    inFlight.push_back(state);
  }
  IPCRequestPayload payload;
  payload.sync = state;
  payload.request = request;
  payload.permission = permission;
  postEvent<EVT_IPC_REQUEST>(payload);

  const IpcRequestState::Outcome outcome = state->await(timing.takeLimit);
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    // After a stop the list has been swapped away, and the erase then finds nothing.
    inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), state), inFlight.end());
  }
  if (!outcome.taken) {
    wxLogWarning("Command request not taken by the main thread within %lld ms",
                 static_cast<long long>(timing.takeLimit.count()));
    return kNotTakenInTime;
  }
  if (!outcome.waiter) return outcome.answer;
  return awaitAcknowledgement(outcome.waiter, outcome.answer);
}

// This second wait also blocks only the connection thread, so the main thread can go on to handle
// the report that completes the waiter.
wxString CommandInterpreter::awaitAcknowledgement(const std::shared_ptr<ListenFor>& waiter,
                                                  const wxString& answer) {
  const bool acknowledged = waiter->awaitCompletion(timing.acknowledgementLimit);
  // Removed after a time-out too, so that no later report is matched against a waiter nobody waits
  // on.
  waiters.remove(waiter);
  return acknowledged ? answer : kFailed;
}

std::shared_ptr<ListenFor> CommandInterpreter::addListener(std::uint32_t addressOrGroup,
                                                           std::uint16_t connectionId,
                                                           ListenFor::Kind kind) {
  return waiters.add(addressOrGroup, connectionId, kind);
}

// Unbinding comes first, so no further request is run. The destructor calls this again after an
// explicit stop; the list is then empty and no request is answered twice.
void CommandInterpreter::stop() {
  bindings.unbindAll();
  std::vector<std::shared_ptr<IpcRequestState>> unanswered;
  {
    std::lock_guard<std::mutex> lock(inFlightMutex);
    stopped = true;
    unanswered.swap(inFlight);
  }
  // Answered outside the lock, because each woken connection thread takes it next to remove its
  // entry.
  for (const auto& state : unanswered) state->answer(kFailed);
  // Requests past their first wait may no longer be in the list; their waiters are ended here.
  waiters.cancelAll();
}

void CommandInterpreter::onRequest(wxThreadEvent& event) {
  const auto payload = takePayload<EVT_IPC_REQUEST>(event);
  if (!payload) return;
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
  const wxString answer = dispatch(payload->request, payload->permission, waiter);
  payload->sync->answer(answer, waiter);
}

void CommandInterpreter::onDeviceReport(wxThreadEvent& event) {
  if (const auto report = takePayload<EVT_DEVICE_INFO>(event)) {
    waiters.completeFor(*report);
    // Skipping lets the other handlers bound to the same report run as well.
    event.Skip();
  }
}

void CommandInterpreter::onGroupReport(wxThreadEvent& event) {
  if (const auto report = takePayload<EVT_GROUP_INFO>(event)) {
    waiters.completeFor(*report);
    event.Skip();
  }
}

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
  return kOk;
}

wxString CommandInterpreter::handleStop(RequestContext&) {
  postExitRequest();
  return kOk;
}

wxString CommandInterpreter::handleHelp(RequestContext&) { return helpText(variant); }

wxString CommandInterpreter::handleHelpExamples(RequestContext&) { return helpExamplesText(); }

wxString CommandInterpreter::handleVersion(RequestContext&) { return kProductVersion; }
