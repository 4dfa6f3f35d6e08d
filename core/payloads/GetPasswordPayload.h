#pragma once
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <wx/object.h>
#include <wx/string.h>

// The TLS key-password request. The four pointers name objects owned by the waiting sender,
// which blocks until a handler has set *done under *mutex and signalled *condition.
class GetPasswordPayload : public wxObject {
 public:
  wxString prompt;
  std::mutex* mutex = nullptr;
  std::condition_variable* condition = nullptr;
  bool* done = nullptr;
  wxString* answer = nullptr;
};
