#pragma once
#include <wx/string.h>

// Asks the main thread for a password (event 90) and waits for the answer. For worker
// threads only: on the main thread, or without an application object, nobody could
// answer, so it gives the empty text at once instead of waiting forever.
wxString requestPasswordFromMainThread(const wxString& prompt);

// Completes one request; the handler of event 90 calls it exactly once.
class GetPasswordPayload;
void answerPasswordRequest(const GetPasswordPayload& request, const wxString& answer);
