/*
 * Lets a worker thread wait for an answer that the main thread gives. The asker posts an event
 * carrying a shared exchange, then sleeps on its condition; the answering side fills the exchange
 * under the same mutex and wakes it.
 */
#include "PasswordRequest.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "EventBus.h"

namespace {
// How often a waiting asker looks at its cancel condition.
constexpr std::chrono::milliseconds kCancelCheckStep{100};
}  // namespace

wxString requestPasswordFromMainThread(const wxString& prompt, std::chrono::milliseconds limit,
                                       const std::function<bool()>& cancelled) {
  // The main thread would wait here for an event that only it can handle.
  if (wxThread::IsMain() || !wxAppConsole::GetInstance()) {
    wxLogError("A password can only be requested from a worker thread of a running program");
    return wxString();
  }
  GetPasswordPayload request;
  request.prompt = prompt;
  request.exchange = std::make_shared<PasswordExchange>();
  const std::shared_ptr<PasswordExchange> exchange = request.exchange;
  postEvent<EVT_GET_SSL_PASSWORD>(request);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(exchange->mutex);
  // An answer already given wins over a cancel or a passed deadline.
  while (!exchange->done) {
    if (cancelled && cancelled()) {
      wxLogMessage("Password request given up: the connection is closing");
      return wxString();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      wxLogWarning("No answer to the password request within %d s, going on without a password",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
      return wxString();
    }
    // Releases the mutex while waiting, so the answer can get in; with 30 ms left it waits 30, not
    // 100.
    exchange->condition.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kCancelCheckStep));
  }
  return exchange->answer;
}

void answerPasswordRequest(const GetPasswordPayload& request, const wxString& answer) {
  if (!request.exchange) return;
  std::lock_guard<std::mutex> lock(request.exchange->mutex);
  request.exchange->answer = answer;
  request.exchange->done = true;
  request.exchange->condition.notify_all();
}
