#pragma once
// The local end of every attached device's usbip stream. The attach step connects one
// AF_UNIX socket per device to this listener and hands that socket to the kernel's virtual
// host controller; the listener accepts the other end and reads the kernel's requests off it
// until the stream ends.
//
// The name is in the abstract namespace, so it belongs to the network namespace and leaves
// no file behind. Only connections from this process are kept: the name is visible to every
// process of the namespace.
//
// One reader thread serves the listening socket and every device's socket through one epoll
// set: each turn takes whatever the ready sockets hold, so that requests that come together,
// from one device or several, cost one wake-up. A device whose kernel end sends half a request
// holds up no other; the reader waits only where the sink writes a reply itself, at most
// DeviceSocket::kWriteLimit for a kernel end that takes no bytes.
//
// A stream whose requests go to a hub link whose thread serves devices (LinkDeviceSet) is
// handed over to that thread after the reader's turn on it, and comes back when that thread
// ends; the sink is then called on the link's thread for it.
//
// Threads: start and stop on the owner's thread; the sink is called on the reader thread,
// also for each stream's end, or on the thread of the link serving the stream; openStreams
// on any thread; the link calls on link threads. Locks: `linksMutex` (the links that serve
// devices; held while a stream is handed over, so it nests the link's inbox lock), and the
// lock of the streams given back (UsbipStreamHandOff.h); the reader's streams are its alone.
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "UsbipRequestSink.h"
#include "UsbipStreamHandOff.h"
#include "UsbipStreamReader.h"

class LinkDeviceSet;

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

  // Opens the listening socket and starts the reader thread; false (logged) when the socket
  // cannot be made, bound or put to listening, or the epoll set or its wake-up not made.
  bool start();
  // Ends the reader thread, which first shuts down every device socket still open, so that a
  // device whose kernel end never closed ends too, and tells the sink of each stream's end.
  // Returns when the thread has ended. Once only, after start.
  void stop();
  // Streams accepted whose end the sink has not yet been told.
  std::size_t openStreams() const { return streamCount; }

  // The link side. A link that serves devices from now on, and one that stops (returning
  // after any hand-over to it under way).
  void addLink(std::uint16_t connectionId, LinkDeviceSet& link);
  void removeLink(std::uint16_t connectionId);
  // A stream a link no longer serves: the reader serves it again, or, once stopped, it is
  // shut down and ends here.
  void giveBack(std::unique_ptr<UsbipStreamReader> stream);
  // A stream has ended, the reader's or a link's: the sink hears of it.
  void tellStreamEnded(const UsbipStreamReader& stream);

 private:
  void readerThreadRoutine();
  void acceptConnections();
  // Stops watching the stream, tells the sink and drops the listener's hold on its socket.
  void endStream(int descriptor);
  // After the reader's turn on a stream: to its device's link, if that link serves devices.
  void handOverToLink(int descriptor);
  void closeDescriptors();

  UsbipRequestSink& sink;
  const int backlog;
  const bool keepSockets;
  int listenSocket = -1;
  int pollSet = -1;
  int wakeUp = -1;  // an eventfd that stop writes to
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> streamCount{0};
  std::thread readerThread;
  UsbipStreamHandOff::Streams streams;
  std::mutex linksMutex;
  std::unordered_map<std::uint16_t, LinkDeviceSet*> links;
  // Closed when the listener stops: a stream given back later ends where it is.
  UsbipStreamHandOff givenBack;
};
