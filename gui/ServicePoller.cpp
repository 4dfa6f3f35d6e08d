#include "ServicePoller.h"

#include <wx/log.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "PollReplyReader.h"
#include "ServiceRequest.h"
#include "ServiceStateSink.h"

namespace {

const wxString kStateRequest = "GET FULL STATE";
const wxString kStopping = "FAILED";

}  // namespace

struct ServicePoller::PollState {
  PollState(std::shared_ptr<ServiceStateSink> target, std::chrono::milliseconds every,
            std::chrono::milliseconds limit)
      : sink(std::move(target)), period(every), requestLimit(limit) {}

  // The poll loop; the thread's body.
  void pollThreadRoutine();
  // Sleeps one period; false when asked to stop meanwhile.
  bool sleepPeriod();
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopPolling;
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_all();
  }

  const std::shared_ptr<ServiceStateSink> sink;
  const std::chrono::milliseconds period;
  const std::chrono::milliseconds requestLimit;
  PollReplyReader reader;  // the poll thread's alone
  std::mutex mutex;
  std::condition_variable changed;
  bool stopPolling = false;  // guarded by mutex
  bool finished = false;     // guarded by mutex
};

bool ServicePoller::PollState::sleepPeriod() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, period, [this] { return stopPolling; });
  return !stopPolling;
}

void ServicePoller::PollState::pollThreadRoutine() {
  bool inOutage = false;
  while (sleepPeriod()) {
    const ServiceAnswer answer = exchangeWithService(kStateRequest, requestLimit, kServiceStateMaximum);
    if (stopping()) break;
    // An exit signal came before the start concluded: the start ends on it and stops this
    // poll, or the main loop takes it as the orderly exit.
    if (answer.kind == ServiceAnswerKind::GivenUp) continue;
    if (answer.kind == ServiceAnswerKind::NotInTime) {
      if (!inOutage) wxLogWarning("The service's state did not come in time: %s", answer.error);
      inOutage = true;
      continue;
    }
    // A state too long to read would leave the window showing an old one for good: the
    // front end ends as it does when the service is gone.
    if (answer.kind == ServiceAnswerKind::TooLong) {
      if (!inOutage) wxLogError("The service's state cannot be read: %s", answer.error);
      inOutage = true;
      sink->serviceEnded();
      continue;
    }
    if (answer.kind == ServiceAnswerKind::Unreachable || answer.text == kStopping) {
      if (!inOutage) {
        wxLogWarning("The service has ended: %s",
                     answer.kind == ServiceAnswerKind::Unreachable ? answer.error : answer.text);
      }
      inOutage = true;
      sink->serviceEnded();
      continue;
    }
    inOutage = false;
    if (!reader.read(answer.text, *sink)) {
      sink->stateUnreadable(wxString::Format("Parsing polling xml failed (%s)", answer.text));
      break;
    }
  }
  finish();
}

ServicePoller::ServicePoller(std::shared_ptr<ServiceStateSink> sink,
                             std::chrono::milliseconds period,
                             std::chrono::milliseconds requestLimit)
    : state(std::make_shared<PollState>(std::move(sink), period, requestLimit)) {}

ServicePoller::~ServicePoller() { stop(kDefaultStopWait); }

bool ServicePoller::start() {
  if (running) return true;
  try {
    std::thread([shared = state] { shared->pollThreadRoutine(); }).detach();
  } catch (const std::system_error& error) {
    wxLogError("Cannot start the service poll: %s", error.what());
    return false;
  }
  running = true;
  return true;
}

void ServicePoller::stop(std::chrono::milliseconds wait) {
  if (!running) return;
  running = false;
  std::unique_lock<std::mutex> lock(state->mutex);
  state->stopPolling = true;
  state->changed.notify_all();
  if (!state->changed.wait_for(lock, wait, [this] { return state->finished; })) {
    wxLogWarning("The service poll is still waiting for the service; left to end by itself");
  }
}
