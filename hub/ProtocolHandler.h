#pragma once
// The per-connection interpreter of the hub protocol. Inbound, its dispatch thread takes the
// received messages in arrival order and turns each into events for the engine, a buffer
// for the client driver, or a log record; transfer completions go to the driver at once.
// What of it waits for the main thread is bounded, for the hub across its links
// (HubBacklog).
// Outbound, its request handlers on the event bus turn the engine's requests for this
// connection into hub messages on the transmit queue.
#include <wx/event.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientDriverSlot.h"
#include "HubBacklog.h"
#include "HubMessage.h"
#include "ReportedDevices.h"
#include "core/EventBindings.h"
#include "core/EventTraits.h"

class ProtocolHandlerConnection;

class ProtocolHandler : public wxObject {
 public:
  // Main thread. Binds the request handlers and starts the dispatch thread; throws, with
  // nothing left bound, when the thread cannot be started.
  // `roomWait`: how long the link thread waits for room in the queue at most.
  ProtocolHandler(ProtocolHandlerConnection& connection, ClientDriverSlot& driverSlot,
                  std::chrono::milliseconds roomWait = kRoomWait);
  // Neither unbinds nor waits: the owner calls unbindEvents and stop first.
  ~ProtocolHandler() override;
  ProtocolHandler(const ProtocolHandler&) = delete;
  ProtocolHandler& operator=(const ProtocolHandler&) = delete;

  // What waits for the dispatch thread at most: while the queue holds this much, the link
  // thread waits for room, at most the room wait at a time, and then drops what it brought.
  static constexpr std::size_t kMaximumQueuedMessages = 10000;
  static constexpr std::size_t kMaximumQueuedBytes = 16 * 1024 * 1024;
  static constexpr std::chrono::seconds kRoomWait{10};

  // Any thread. Takes the message; a null message is the stop mark, after which the
  // dispatch thread handles what was queued before it and ends. A transfer completion goes
  // to the client driver at once, on the calling thread. Waits while the queue is full
  // (never for the stop mark).
  void queueMsg(MessageBuffer message);
  // As queueMsg for each, in order, and the completions among them handed to the driver
  // together. Leaves `messages` empty.
  void queueMsgs(std::vector<MessageBuffer>& messages);
  // Waits for the dispatch thread to take the stop mark. Never from the dispatch thread.
  void stop();
  // Main thread, when the connection starts closing: no request reaches it from then on.
  void unbindEvents();

 private:
  using MessageOperation = void (ProtocolHandler::*)(MessageBuffer);

  void fillHandlerTable();
  void bindEvents();
  void rxThreadRoutine();
  MessageBuffer takeNextMessage();
  void releaseMessage(MessageBuffer message);
  wxString readLocalName(const wxString& key);
  // Through the hub's backlog; `bytes` is what the hub sent.
  template <int Id>
  void post(const typename EventTraits<Id>::Carried& payload, std::size_t bytes);
  template <int Id>
  void postRecord(const typename EventTraits<Id>::Carried& payload, std::uint64_t item, std::size_t bytes);
  void logRecord(wxLogLevel level, const wxString& text, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE(), const char* function = __builtin_FUNCTION());

  void handleDeviceInfoMsg(MessageBuffer message);
  void handleGroupInfoMsg(MessageBuffer message);
  void handleDeviceBindAck(MessageBuffer message);
  void handleGroupBindAck(MessageBuffer message);
  void handleDeviceUnbindAck(MessageBuffer message);
  void handleGroupUnbindAck(MessageBuffer message);
  void handlePowerPortAck(MessageBuffer message);
  void handleServerConfigChange(MessageBuffer message);
  void handleServerTextMsg(MessageBuffer message);
  void handleServerMessage(MessageBuffer message);
  void handleUseDeviceRequest(MessageBuffer message);
  void handleIsoAckV2(MessageBuffer message);

  void requestDeviceBind(wxThreadEvent& event);
  void requestDeviceUnbind(wxThreadEvent& event);
  void requestGroupBind(wxThreadEvent& event);
  void requestGroupUnbind(wxThreadEvent& event);
  void handlePortPowerControl(wxThreadEvent& event);
  void requestIgnoreDevice(wxThreadEvent& event);
  void sendDevicePassword(wxThreadEvent& event);
  void requestToggleWayspot(wxThreadEvent& event);

  std::array<MessageOperation, 256> handlerTable{};
  std::condition_variable queueCondition;
  std::condition_variable roomCondition;
  std::mutex queueMutex;
  std::deque<MessageBuffer> rxQueue;
  std::size_t queuedMessages = 0;
  std::size_t queuedBytes = 0;
  const std::chrono::milliseconds roomWait;
  ClientDriverSlot& driverHolder;
  ProtocolHandlerConnection& connection;
  // Shared with the hub's other links and with the events that wait for the main thread.
  const std::shared_ptr<HubBacklog> backlog;
  const HubBacklog::HubName hubName;
  ReportedDevices reportedDevices;
  EventBindings bindings;
  std::thread rxThread;
};
