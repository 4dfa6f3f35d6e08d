#pragma once
#include <chrono>
#include <functional>
#include <wx/string.h>

// Nobody answers a key-password question forever: past this the asker goes on without one.
inline constexpr std::chrono::milliseconds kPasswordAnswerLimit{120000};

// Asks the main thread for a password (event 90) and waits for the answer, at most `limit`
// and only while `cancelled` (when given) stays false; either end counts as the empty
// answer and is logged. For worker threads only: on the main thread, or without an
// application object, nobody could answer, so it gives the empty text at once. The caller
// must hold no lock that the main thread or another connection may need meanwhile.
wxString requestPasswordFromMainThread(const wxString& prompt,
                                       std::chrono::milliseconds limit = kPasswordAnswerLimit,
                                       const std::function<bool()>& cancelled = {});

// Completes one request; the handler of event 90 calls it exactly once. Answering a request
// whose asker has given up is harmless.
class GetPasswordPayload;
void answerPasswordRequest(const GetPasswordPayload& request, const wxString& answer);
