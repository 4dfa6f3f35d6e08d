#pragma once
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// How one request to the local command socket ended.
enum class IpcOutcome {
  Answered,   // the whole answer was read
  NoService,  // nothing (trusted) listens, or the connection could not be made
  Broken,     // the connection was made but failed before the answer ended
  TimedOut,   // the time limit passed before the answer ended
  TooLong,    // the answer passed its maximum (1 MiB unless the caller allows more)
  GivenUp,    // the caller's give-up descriptor turned readable first
  Unsendable, // the request holds text that UTF-8 cannot carry; nothing was sent
  Undecodable,  // the whole answer came, but it is not UTF-8 text
};

// The socket every instance listens on.
extern const char* const kIpcSocketDirectory;
wxString ipcSocketPath();
// The file whose lock the one running engine holds (InstanceLock).
wxString ipcLockPath();

// Ends a request. An answer has no end byte: it ends where the server closes the
// connection, so the empty answer is a close with no byte at all.
constexpr char kIpcEndByte = '\x04';

// The longest answer a caller takes unless it allows more.
constexpr std::size_t kIpcMaximumAnswer = 1048576;

// Without a limit, making the connection and handing over the request together may take
// this long: a healthy instance takes both at once, a stuck one must not hang its caller.
constexpr std::chrono::milliseconds kIpcDeliveryLimit{5000};

// What bounds one request besides the server's close.
struct IpcRequestBounds {
  // The whole request: connecting, sending and reading. Without one, connecting and
  // sending still end within kIpcDeliveryLimit, and the read waits as long as the server
  // takes.
  std::optional<std::chrono::milliseconds> limit;
  // A longer answer is TooLong.
  std::size_t maximumAnswer = kIpcMaximumAnswer;
  // A descriptor that turns readable when the caller gives up: every wait ends on it with
  // GivenUp. It is polled, never read. Without one (-1), a request made while the program
  // starts gives up on an exit signal (ProgramStart::giveUpDescriptor), whatever it asks.
  int giveUp = -1;
};

// Sends one request (UTF-8, ended by kIpcEndByte) and reads the answer until the server
// closes the connection. Only a server that trustsPeer believes is asked; any other counts
// as no service, with the error "IPC client: the command socket belongs to another user".
//
// A connection that ends with no byte is either the empty answer or an engine that died
// while it worked on the request. The two are told apart by asking whether anything still
// listens on the socket path, with a connection that sends nothing (so nothing reaches the
// interpreter): a live server takes and closes it, and the answer was the empty text; a
// connect that is refused (the socket file of a dead engine), a socket that is gone, or a
// listener that dies with the connection still queued means the engine ended, which is
// Broken with the error "IPC client AF_UNIX read error: the server closed the connection
// without an answer".
//
// `error` describes every outcome but Answered; `answer` is set only when Answered. Any
// thread. Only the overloads that give the answer as text can be Undecodable.
IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          const IpcRequestBounds& bounds);
IpcOutcome sendIpcRequest(const wxString& request, wxString& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The same, with the answer as the UTF-8 bytes the server sent: for a caller that parses a
// long answer, such as the full-state document, without turning it into text first.
IpcOutcome sendIpcRequest(const wxString& request, std::string& answer, wxString& error,
                          const IpcRequestBounds& bounds);
IpcOutcome sendIpcRequest(const wxString& request, std::string& answer, wxString& error,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The probes that ask whether an instance runs use this limit.
constexpr std::chrono::milliseconds kServiceProbeLimit{10000};
