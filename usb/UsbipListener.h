#pragma once
// The local end of every attached device's usbip stream. The attach step connects one
// AF_UNIX socket per device to this listener and hands that socket to the kernel's virtual
// host controller; the listener accepts the other end and reads the kernel's requests off it
// on a thread of that device, until the stream ends.
//
// The name is in the abstract namespace, so it belongs to the network namespace and leaves
// no file behind. Only connections from this process are kept: the name is visible to every
// process of the namespace.
//
// Threads: start and stop on the owner's thread; one listener thread; one receive thread per
// accepted socket. Locks: `receiversMutex` guards the registry of receive threads; nothing is
// waited for while it is held.
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "UsbipRequestSink.h"

class UsbipListener {
 public:
  // backlog: of the listening socket. keepSockets: the device sockets are never closed (a
  // debugging aid that leaks descriptors).
  UsbipListener(UsbipRequestSink& sink, int backlog, bool keepSockets);
  ~UsbipListener();
  UsbipListener(const UsbipListener&) = delete;
  UsbipListener& operator=(const UsbipListener&) = delete;

  // The address the attach step connects to, and its length.
  static sockaddr_un address(socklen_t& length);

  // Opens the listening socket and starts the listener thread; false (logged) when the
  // socket cannot be made, bound or put to listening.
  bool start();
  // Ends the listener, then every receive thread: sockets still open are shut down first, so
  // a thread blocked on a device whose kernel end never closed ends too. Returns when every
  // thread has ended. Once only, after start.
  void stop();
  // Receive threads whose streams have not ended.
  std::size_t openStreams() const;

 private:
  struct Receiver {
    std::weak_ptr<DeviceSocket> socket;
    bool open = true;  // until the thread has given its stream up
    std::thread thread;
  };

  void listenerThreadRoutine();
  void usbipRxThreadRoutine(Receiver* receiver, std::shared_ptr<DeviceSocket> socket);
  // Reads and hands on the kernel's requests until the stream ends or a forward fails.
  void receiveRequests(const std::shared_ptr<DeviceSocket>& socket);
  bool receiveSubmit(const std::shared_ptr<DeviceSocket>& socket, const std::uint8_t* header);
  void joinEndedReceivers();

  UsbipRequestSink& sink;
  const int backlog;
  const bool keepSockets;
  int listenSocket = -1;
  std::atomic<bool> stopping{false};
  std::thread usbipServerThread;
  mutable std::mutex receiversMutex;
  std::list<Receiver> receivers;  // stable addresses: each thread holds its own entry
  std::list<std::thread> endedReceivers;
};
