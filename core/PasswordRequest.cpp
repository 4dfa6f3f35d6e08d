#include "PasswordRequest.h"

#include <condition_variable>
#include <mutex>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "EventBus.h"

wxString requestPasswordFromMainThread(const wxString& prompt) {
  if (wxThread::IsMain() || !wxAppConsole::GetInstance()) {
    wxLogError("A password can only be requested from a worker thread of a running program");
    return wxString();
  }
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  wxString answer;
  GetPasswordPayload request;
  request.prompt = prompt;
  request.mutex = &mutex;
  request.condition = &condition;
  request.done = &done;
  request.answer = &answer;
  postEvent<EVT_GET_SSL_PASSWORD>(request);
  std::unique_lock<std::mutex> lock(mutex);
  condition.wait(lock, [&] { return done; });
  return answer;
}

void answerPasswordRequest(const GetPasswordPayload& request, const wxString& answer) {
  std::lock_guard<std::mutex> lock(*request.mutex);
  *request.answer = answer;
  *request.done = true;
  request.condition->notify_all();
}
