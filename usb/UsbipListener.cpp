#include "UsbipListener.h"

#include <sys/socket.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The kernel's side never sends more than this in one request: larger requests could not
// travel to a hub in one message anyway, and a hostile length must not size an allocation.
constexpr std::int32_t kLargestTransfer = 0x2001000;
constexpr std::int32_t kMostPackets = 1024;

enum class ReadOutcome { Complete, Failed, Short };

// Blocks until `size` bytes have come, the stream ends or a read fails. errno is 0 after a
// clean end of stream.
ReadOutcome readExactly(int socket, std::uint8_t* buffer, std::size_t size) {
  errno = 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(socket, buffer + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      return ReadOutcome::Short;
    } else if (errno != EINTR) {
      return ReadOutcome::Failed;
    }
  }
  return ReadOutcome::Complete;
}

// The two texts of one read: the failure and the short read, both with errno.
struct ReadTexts {
  const char* failed;
  const char* partial;
};

// True when the read is complete; otherwise logs why not. A short read is logged only with an
// errno, so that a device stream ending cleanly leaves no error behind.
bool readLogged(int socket, std::uint8_t* buffer, std::size_t size, const ReadTexts& texts) {
  switch (readExactly(socket, buffer, size)) {
    case ReadOutcome::Complete:
      return true;
    case ReadOutcome::Failed:
      wxLogError(texts.failed, static_cast<unsigned long>(errno), std::strerror(errno));
      return false;
    case ReadOutcome::Short:
      if (errno != 0) {
        wxLogError(texts.partial, static_cast<unsigned long>(errno), std::strerror(errno));
      }
      return false;
  }
  return false;
}

constexpr char kAbstractName[] = "usbip_local";

}  // namespace

UsbipListener::UsbipListener(UsbipRequestSink& requestSink, int listenBacklog, bool keep)
    : sink(requestSink), backlog(listenBacklog), keepSockets(keep) {}

UsbipListener::~UsbipListener() {
  if (listenSocket >= 0) stop();
}

sockaddr_un UsbipListener::address(socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kAbstractName, sizeof kAbstractName - 1);
  // The leading NUL puts the name in the abstract namespace; it overwrites the name's first
  // letter, which every client of this listener does alike.
  address.sun_path[0] = '\0';
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kAbstractName - 1);
  return address;
}

bool UsbipListener::start() {
  listenSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenSocket < 0) {
    wxLogError("Creating socket for unix domain server, error %lu (%s)",
               static_cast<unsigned long>(errno), std::strerror(errno));
    return false;
  }
  socklen_t length = 0;
  const sockaddr_un local = address(length);
  const char* failure = nullptr;
  if (::bind(listenSocket, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    failure = "bind unix domain socket server, error %lu (%s)";
  } else if (::listen(listenSocket, backlog) != 0) {
    failure = "listen unix domain socket server, error %lu (%s)";
  }
  if (failure) {
    wxLogError(failure, static_cast<unsigned long>(errno), std::strerror(errno));
    ::close(listenSocket);
    listenSocket = -1;
    return false;
  }
  usbipServerThread = std::thread(&UsbipListener::listenerThreadRoutine, this);
  return true;
}

void UsbipListener::stop() {
  // Closing a listening socket does not wake a thread blocked in accept; shutting it down does.
  stopping = true;
  ::shutdown(listenSocket, SHUT_RDWR);
  if (usbipServerThread.joinable()) usbipServerThread.join();
  ::close(listenSocket);
  listenSocket = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(receiversMutex);
    for (Receiver& receiver : receivers) {
      if (const auto socket = receiver.socket.lock()) socket->shutdown();
      threads.push_back(std::move(receiver.thread));
    }
    for (std::thread& ended : endedReceivers) threads.push_back(std::move(ended));
    endedReceivers.clear();
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> lock(receiversMutex);
  receivers.clear();
}

std::size_t UsbipListener::openStreams() const {
  std::lock_guard<std::mutex> lock(receiversMutex);
  std::size_t open = 0;
  for (const Receiver& receiver : receivers) open += receiver.open ? 1 : 0;
  return open;
}

void UsbipListener::listenerThreadRoutine() {
  for (;;) {
    const int accepted = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (!stopping) {
        wxLogError("accept unix domain socket server failed, error %lu (%s)",
                   static_cast<unsigned long>(errno), std::strerror(errno));
      }
      return;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
        peer.pid != ::getpid()) {
      wxLogWarning("usbip connection from process %d closed: only this process attaches devices",
                   static_cast<int>(peer.pid));
      ::close(accepted);
      continue;
    }
    joinEndedReceivers();
    auto socket = std::make_shared<DeviceSocket>(accepted, keepSockets);
    std::lock_guard<std::mutex> lock(receiversMutex);
    Receiver& receiver = receivers.emplace_back();
    receiver.socket = socket;
    receiver.thread =
        std::thread(&UsbipListener::usbipRxThreadRoutine, this, &receiver, std::move(socket));
  }
}

void UsbipListener::joinEndedReceivers() {
  std::list<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(receiversMutex);
    ended.swap(endedReceivers);
  }
  for (std::thread& thread : ended) thread.join();
}

void UsbipListener::usbipRxThreadRoutine(Receiver* receiver,
                                         std::shared_ptr<DeviceSocket> socket) {
  receiveRequests(socket);
  // Requests still waiting would hold the socket open, and their late replies would go to a
  // stream nobody reads.
  sink.streamEnded(*socket);
  {
    std::lock_guard<std::mutex> lock(receiversMutex);
    receiver->open = false;
    if (!stopping) {
      endedReceivers.push_back(std::move(receiver->thread));
      receivers.remove_if([receiver](const Receiver& entry) { return &entry == receiver; });
    }
  }
  // The last holder closes it.
  socket.reset();
}

void UsbipListener::receiveRequests(const std::shared_ptr<DeviceSocket>& shared) {
  const int socket = shared->descriptor();
  for (;;) {
    UsbipHeaderBytes header{};
    if (!readLogged(socket, header.data(), header.size(),
                    {"Receive usbip header failed, error %lu (%s)",
                     "Received partial usbip header, error %lu (%s)"})) {
      return;
    }
    const UsbipHeaderBasic basic = readUsbipBasic(header.data());
    if (basic.command == USBIP_CMD_SUBMIT) {
      if (!receiveSubmit(shared, header.data())) return;
    } else if (basic.command == USBIP_CMD_UNLINK) {
      if (!sink.translateUnlinkSubmitToQuelmar(readUsbipCmdUnlink(header.data()), shared)) {
        wxLogError("UnlinkSubmit cmd %u ep %02x dir %u failed, exiting thread for socket %d!",
                   basic.command, basic.ep, basic.direction, socket);
        return;
      }
    } else {
      wxLogError("Unknown usbip header.base.command %u ", basic.command);
    }
  }
}

bool UsbipListener::receiveSubmit(const std::shared_ptr<DeviceSocket>& shared,
                                  const std::uint8_t* header) {
  const int socket = shared->descriptor();
  const UsbipCmdSubmit submit = readUsbipCmdSubmit(header);
  const UsbipHeaderBasic& basic = submit.basic;
  if (submit.numberOfPackets < 0 || submit.numberOfPackets > kMostPackets ||
      submit.transferBufferLength < 0 || submit.transferBufferLength > kLargestTransfer) {
    wxLogError("usbip request seqnum %u with %d packets and %d bytes refused, closing socket %d",
               basic.seqnum, submit.numberOfPackets, submit.transferBufferLength, socket);
    return false;
  }
  const bool hasOutData = basic.direction == USBIP_DIR_OUT && submit.transferBufferLength > 0;
  std::unique_ptr<std::uint8_t[]> outData;
  std::unique_ptr<std::uint8_t[]> descriptors;
  const bool iso = submit.numberOfPackets != 0;
  if (hasOutData) {
    outData = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(submit.transferBufferLength));
    const ReadTexts texts = iso ? ReadTexts{"Receive submit usbip (iso out) data failed, error %lu (%s)",
                                            "Received partial usbip (iso out) data, error %lu (%s)"}
                                : ReadTexts{"Receive submit usbip out data failed, error %lu (%s)",
                                            "Received partial usbip out data, error %lu (%s)"};
    if (!readLogged(socket, outData.get(), static_cast<std::size_t>(submit.transferBufferLength),
                    texts)) {
      return false;
    }
  }
  if (iso) {
    const std::size_t size = static_cast<std::size_t>(submit.numberOfPackets) * kUsbipIsoDescriptorSize;
    descriptors = std::make_unique<std::uint8_t[]>(size);
    if (!readLogged(socket, descriptors.get(), size,
                    {"Receive submit usbip (iso in packet setup) data failed, error %lu (%s)",
                     "Received partial usbip (iso packet setup) data, error %lu (%s)"})) {
      return false;
    }
  }
  if (sink.translateCmdSubmitToQuelmar(submit, outData.get(), descriptors.get(), shared)) {
    return true;
  }
  const char* failed =
      iso ? "CmdSubmitISO cmd %u ep %02x dir %u failed, exiting thread for socket %d!"
          : hasOutData ? "CmdSubmitOUT cmd %u ep %02x dir %u failed, exiting thread for socket %d!"
                       : "CmdSubmitNP cmd %u ep %02x dir %u failed, exiting thread for socket %d!";
  wxLogError(failed, basic.command, basic.ep, basic.direction, socket);
  return false;
}
