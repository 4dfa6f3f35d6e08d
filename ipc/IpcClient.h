#pragma once
#include <wx/string.h>

#include <chrono>
#include <optional>
#include <string>

// How one request to the local command socket ended.
enum class IpcOutcome {
  Answered,   // the whole answer was read
  NoService,  // nothing (trusted) listens, or the connection could not be made
  Broken,     // the connection was made but failed before the answer ended
  TimedOut,   // the time limit passed before the answer ended
  TooLong,    // the answer passed 1 MiB
};

// The socket every instance listens on.
extern const char* const kIpcSocketDirectory;
wxString ipcSocketPath();
// The file whose lock the one running engine holds (InstanceLock).
wxString ipcLockPath();

// Ends a request. Sent alone, it is the empty answer: an answer ends where the server
// closes the connection, and a close before any byte means that the server failed
// mid-request (the engine died), not that it answered nothing.
constexpr char kIpcEndByte = '\x04';

// Without a limit, making the connection and handing over the request together may take
// this long: a healthy instance takes both at once, a stuck one must not hang its caller.
constexpr std::chrono::milliseconds kIpcDeliveryLimit{5000};

// Sends one request (UTF-8, ended by kIpcEndByte) and reads the answer until the server
// closes the connection; the lone kIpcEndByte is the empty answer, and a close before any
// byte is Broken. Only a server that trustsPeer believes is asked; any other counts as no
// service, with the error "IPC client: the command socket belongs to another user". A
// limit bounds the whole request: connecting, sending and reading. Without one,
// connecting and sending still end within kIpcDeliveryLimit, and the read waits as long
// as the server takes. `error` describes every outcome but Answered; `answer` is set only
// when Answered. Any thread.
IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The same, with the answer as the UTF-8 bytes the server sent (without the lone end byte
// of the empty answer): for a caller that parses a long answer, such as the full-state
// document, without turning it into text first.
IpcOutcome sendIpcRequest(const wxString& request, std::string& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The probes that ask whether an instance runs use this limit.
constexpr std::chrono::milliseconds kServiceProbeLimit{10000};
