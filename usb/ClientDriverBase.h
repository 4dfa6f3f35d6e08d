#pragma once
// The platform-independent half of the client driver, between the hub connections and a
// platform driver that attaches devices to the operating system:
// - the driver-bound queue: hub messages for the local USB side (completions, bind and
//   unbind acknowledgements) and the driver's own notices, for the platform driver's one
//   transmit thread;
// - the message table: each message from the local USB side goes, by its type byte, to the
//   hub connection it names, its type rewritten for hubs that know an older form;
// - the compressed address table: the kernel's one-byte device ids;
// - the set of devices attached on this computer, released when their connection closes;
// - its part of the exit (EVT_STOP_DRIVER), of a connection's close (EVT_CONNECTION_STATE)
//   and the driver hook (EVT_CLIENT_DRIVER_HOOK).
//
// Threads: construction, destruction, start, stop and the event handlers on the main thread;
// driverTxPut on any thread; driverTxBlockingTake on the platform driver's transmit thread
// only; handleDriverRxMsg and the address table on any thread (the usbip listener's reader thread, the link threads).
// Locks: the bound-device mutex may be held while the queue's lock is taken, never the
// reverse; the address table's lock is taken with no other held by it. Sending to a
// connection holds the connection manager's lock only while the message is handed over.
#include <wx/event.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "CompressedAddressTable.h"
#include "DriverTxQueue.h"
#include "DriverTxRecord.h"
#include "core/EventBindings.h"
#include "hub/ClientDriver.h"

class Application;

class ClientDriverBase : public ClientDriver {
 public:
  // Reads "/General/EnableIsoV2" once and binds the three event handlers.
  explicit ClientDriverBase(Application* application);
  ~ClientDriverBase() override;
  ClientDriverBase(const ClientDriverBase&) = delete;
  ClientDriverBase& operator=(const ClientDriverBase&) = delete;

  // The platform driver's own life: start once after construction (false: delete it), stop
  // once at the exit, from the stop handler.
  virtual bool start(Application* application) = 0;
  virtual void stop() = 0;
  void prepareDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) override;
  virtual void handleClientDriverHook(wxThreadEvent& event);
  // Type 56 from the local USB side: a platform driver's own message come back.
  virtual void freeMessage(MessageBuffer message, std::uint16_t connectionId);

  void driverTxPut(MessageBuffer message, std::uint16_t connectionId) override;
  DriverTxRecord driverTxBlockingTake();

  // Takes one message from the local USB side and passes it on by its type. True when it
  // reached a hub connection's transmit queue; otherwise it was used up here or freed,
  // and whoever waits for an answer from the hub will get none.
  bool handleDriverRxMsg(MessageBuffer message, std::uint16_t connectionId);
  // Hands the message to the connection with this id, in the form that connection's hub
  // knows. False, the message freed, when there is no such connection or the message is
  // larger than the connection carries.
  bool sendToConnection(MessageBuffer message, std::uint16_t connectionId);
  // Type 5: the driver's version and flags.
  void handleHubLoginAck(MessageBuffer message);

  std::uint8_t compressAddress(std::uint32_t address, std::uint16_t connectionId);
  CompressedAddressSlot lookupCompressedAddress(std::uint32_t compressed) const;
  void releaseConnectionAddresses(std::uint16_t connectionId);

  int getUsedDeviceCount() const override;
  std::int32_t getDriverVersion() const override;
  std::int32_t getDriverFlags() const override;

  // Unbinds the handlers, stops the platform driver, then lets the connections close.
  void handleStopDriver(wxThreadEvent& event);
  // On a closed connection: an unbind acknowledgement for each of its attached devices, in
  // ascending address order, then the connection-closed notice. Always passed on; it runs
  // before the connection manager's handler, which deletes the connection.
  void handleConnectionState(wxThreadEvent& event);

 protected:
  // For the platform driver's attach and detach.
  void insertBoundDevice(std::uint32_t address, std::uint16_t connectionId);
  void removeBoundDevice(std::uint32_t address, std::uint16_t connectionId);
  // For the platform driver's stop: an unbind acknowledgement for every attached device, in
  // ascending (connection id, address) order, each key removed.
  void unbindAllBoundDevices();

  Application* const application;

 private:
  void noteReceivedSize(const std::uint8_t* message);
  // Under boundDeviceMutex.
  void queueUnbindAcks(std::set<std::uint64_t>::iterator first,
                       std::set<std::uint64_t>::iterator end);

  const bool enableIsoV2;
  std::atomic<std::int32_t> driverVersion{-1};
  std::atomic<std::uint32_t> driverFlags{0};
  std::atomic<std::uint32_t> rxMax{0};
  mutable std::recursive_mutex boundDeviceMutex;
  // (connection id << 32) | hub device address: ordered by connection, then address.
  std::set<std::uint64_t> boundDevices;
  CompressedAddressTable addresses;
  DriverTxQueue queue;
  EventBindings bindings;
};
