#pragma once
#include <chrono>
#include <optional>
#include <wx/string.h>

// How one request to the local command socket ended.
enum class IpcOutcome {
  Answered,  // the whole answer was read
  NoService,  // nothing (trusted) listens, or a socket step failed: see the error text
  TimedOut,  // the time limit passed before the answer ended
  TooLong,  // the answer passed 1 MiB
};

// The socket every instance listens on.
extern const char* const kIpcSocketDirectory;
wxString ipcSocketPath();

// Sends one request (UTF-8, ended by the byte 0x04) and reads the answer until the server
// closes the connection. Only a server run by the caller's own user or by root is trusted
// (a root caller trusts any server); any other counts as no service. Without a limit it
// waits as long as the server takes. Any thread.
IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The probes that ask whether an instance runs use this limit.
constexpr std::chrono::milliseconds kServiceProbeLimit{10000};
