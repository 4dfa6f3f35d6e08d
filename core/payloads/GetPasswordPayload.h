#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <wx/object.h>
#include <wx/string.h>

// Where the answer to one key-password request meets its asker. Shared, so an answer that
// comes after the asker gave up lands in memory that still exists.
struct PasswordExchange {
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  wxString answer;
};

// The TLS key-password request: the prompt and the exchange its asker waits on.
class GetPasswordPayload : public wxObject {
 public:
  wxString prompt;
  std::shared_ptr<PasswordExchange> exchange;
};
