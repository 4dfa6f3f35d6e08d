#pragma once
// The per-connection interpreter of the hub protocol. Inbound, its dispatch thread takes the
// received messages in arrival order and turns each into events for the engine, a buffer
// for the client driver, or a log record; transfer completions go to the driver at once.
// What of the hub's texts waits for the main thread is bounded (WaitingHubTexts).
// Outbound, its request handlers on the event bus turn the engine's requests for this
// connection into hub messages on the transmit queue.
#include <wx/event.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ClientDriverSlot.h"
#include "HubMessage.h"
#include "WaitingHubTexts.h"
#include "core/EventBindings.h"

class ProtocolHandlerConnection;

class ProtocolHandler : public wxObject {
 public:
  // Main thread. Binds the request handlers and starts the dispatch thread; throws, with
  // nothing left bound, when the thread cannot be started.
  ProtocolHandler(ProtocolHandlerConnection& connection, ClientDriverSlot& driverSlot);
  // Neither unbinds nor waits: the owner calls unbindEvents and stop first.
  ~ProtocolHandler() override;
  ProtocolHandler(const ProtocolHandler&) = delete;
  ProtocolHandler& operator=(const ProtocolHandler&) = delete;

  // Any thread. Takes the message; a null message is the stop mark, after which the
  // dispatch thread handles what was queued before it and ends. A transfer completion goes
  // to the client driver at once, on the calling thread.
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
  template <int Id>
  void postHubText(const wxString& text, std::size_t bytes);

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
  std::mutex queueMutex;
  std::deque<MessageBuffer> rxQueue;
  ClientDriverSlot& driverHolder;
  ProtocolHandlerConnection& connection;
  // Shared with the text events that wait for the main thread.
  const std::shared_ptr<WaitingHubTexts> waitingTexts = std::make_shared<WaitingHubTexts>();
  EventBindings bindings;
  std::thread rxThread;
};
