// The local usbip listener: which connections it keeps, how a device's stream is read however
// its bytes arrive, that a device which sends half a request holds up no other, and that
// every stream ends, with its socket closed, when the stream ends or the listener stops; and
// how a hub link's thread takes over a device's stream and gives it back.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "KernelSide.h"
#include "usb/LinkDeviceSet.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/OpenDescriptors.h"

namespace {

struct Received {
  std::uint32_t command;
  std::uint32_t seqnum;
  std::vector<std::uint8_t> outData;
  std::size_t descriptorBytes;
  std::thread::id thread{};  // that handed it on
};

class RecordingSink : public UsbipRequestSink {
 public:
  bool translateCmdSubmitToQuelmar(const UsbipCmdSubmit& header, const std::uint8_t* outData,
                                   const std::uint8_t* packetDescriptors,
                                   const std::shared_ptr<DeviceSocket>&) override {
    Received request{header.basic.command, header.basic.seqnum, {}, 0, std::this_thread::get_id()};
    if (outData) {
      request.outData.assign(outData, outData + header.transferBufferLength);
    }
    if (packetDescriptors) {
      request.descriptorBytes = static_cast<std::size_t>(header.numberOfPackets) * 16;
    }
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(request);
    changed.notify_all();
    return header.basic.seqnum != kFailingSeqnum;
  }
  bool translateUnlinkSubmitToQuelmar(const UsbipCmdUnlink& header,
                                      const std::shared_ptr<DeviceSocket>&) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back({header.basic.command, header.basic.seqnum, {}, 0});
    changed.notify_all();
    return true;
  }

  void streamEnded(const DeviceSocket&) override { ++endedStreams; }
  std::optional<std::uint16_t> linkOfDevice(std::uint32_t) override { return link; }

  // Every request received so far, once there are at least `count`.
  std::vector<Received> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
    return received;
  }

  static constexpr std::uint32_t kFailingSeqnum = 99;
  std::atomic<int> endedStreams{0};
  std::optional<std::uint16_t> link;  // of every device

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> received;
};

// A request as the kernel writes it, with any command word.
std::vector<std::uint8_t> header(std::uint32_t command, std::uint32_t seqnum,
                                 std::uint32_t direction, std::int32_t length,
                                 std::int32_t packets) {
  std::vector<std::uint8_t> bytes =
      kernelside::submit({seqnum, 0x10004, direction, 1, length, packets, {}});
  be::put32(bytes.data(), command);
  return bytes;
}

using kernelside::connectToListener;

void send(int socket, const std::vector<std::uint8_t>& bytes) {
  ASSERT_EQ(::write(socket, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// True when the other end closed within the bound: end of stream, or a reset when it
// closed with our bytes unread.
bool peerClosed(int socket) {
  timeval bound{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char byte = 0;
  const ssize_t got = ::read(socket, &byte, 1);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True once the listener has read every byte written to this socket: on an AF_UNIX stream the
// bytes count against the writer until the reader takes them.
bool readByListener(int socket) {
  return waitUntil([socket] {
    int unread = -1;
    return ::ioctl(socket, SIOCOUTQ, &unread) == 0 && unread == 0;
  });
}

// An OUT request whose data bytes count up from `first`.
std::vector<std::uint8_t> outRequest(std::uint32_t seqnum, std::int32_t length,
                                     std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes = header(USBIP_CMD_SUBMIT, seqnum, USBIP_DIR_OUT, length, 0);
  for (std::int32_t i = 0; i < length; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(first + i));
  }
  return bytes;
}

std::vector<std::uint8_t> outData(std::int32_t length, std::uint8_t first = 0) {
  const std::vector<std::uint8_t> request = outRequest(0, length, first);
  return {request.begin() + kUsbipHeaderSize, request.end()};
}

std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

class Listener : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_NET")) GTEST_SKIP() << "needs a network namespace of its own";
  }

  void startListener(bool keepSockets = false) {
    listener = std::make_unique<UsbipListener>(sink, 5, keepSockets);
    ASSERT_TRUE(listener->start());
  }

  RecordingSink sink;
  std::unique_ptr<UsbipListener> listener;
};

}  // namespace

TEST_F(Listener, RequestsAreReadWholeAndHandedOnInOrder) {
  startListener();
  const int socket = connectToListener();
  ASSERT_GE(socket, 0);
  send(socket, header(USBIP_CMD_SUBMIT, 1, USBIP_DIR_IN, 512, 0));
  std::vector<std::uint8_t> out = header(USBIP_CMD_SUBMIT, 2, USBIP_DIR_OUT, 3, 0);
  out.insert(out.end(), {7, 8, 9});
  // Sent in pieces: the reader must wait for each part whole.
  send(socket, std::vector<std::uint8_t>(out.begin(), out.begin() + 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send(socket, std::vector<std::uint8_t>(out.begin() + 20, out.end()));
  std::vector<std::uint8_t> iso = header(USBIP_CMD_SUBMIT, 3, USBIP_DIR_OUT, 2, 2);
  iso.insert(iso.end(), {1, 2});
  iso.insert(iso.end(), 32, 0);
  send(socket, iso);
  send(socket, header(77, 4, 0, 0, 0));  // unknown: logged and skipped
  send(socket, header(USBIP_CMD_UNLINK, 5, 0, 0, 0));

  const std::vector<Received> received = sink.waitFor(4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].seqnum, 1u);
  EXPECT_TRUE(received[0].outData.empty());
  EXPECT_EQ(received[1].outData, (std::vector<std::uint8_t>{7, 8, 9}));
  EXPECT_EQ(received[2].outData, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(received[2].descriptorBytes, 32u);
  EXPECT_EQ(received[3].command, USBIP_CMD_UNLINK);
  EXPECT_EQ(received[3].seqnum, 5u);
  ::close(socket);
}

TEST_F(Listener, AStreamEndsOnItsOwnAndItsSocketIsClosed) {
  CapturingLog log;
  startListener();
  const std::size_t before = openDescriptorCount();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* logged;  // null: ends without an error line
  };
  std::vector<std::uint8_t> failing =
      header(USBIP_CMD_SUBMIT, RecordingSink::kFailingSeqnum, USBIP_DIR_IN, 8, 0);
  const std::vector<Case> cases = {
      {"a header cut after 20 bytes", std::vector<std::uint8_t>(20, 0), nullptr},
      {"OUT data cut short", header(USBIP_CMD_SUBMIT, 1, USBIP_DIR_OUT, 100, 0), nullptr},
      {"too many packets", header(USBIP_CMD_SUBMIT, 1, USBIP_DIR_IN, 0, 1025), "1025 packets"},
      {"a negative length", header(USBIP_CMD_SUBMIT, 1, USBIP_DIR_IN, -1, 0), "-1 bytes"},
      {"a length no hub message holds", header(USBIP_CMD_SUBMIT, 1, USBIP_DIR_OUT, 0x2001001, 0),
       "33558529 bytes"},
      {"a forward that fails", failing, "CmdSubmitNP cmd 1 ep 01 dir 1 failed"},
  };
  for (const Case& test : cases) {
    const int socket = connectToListener();
    ASSERT_GE(socket, 0) << test.name;
    send(socket, test.bytes);
    ::shutdown(socket, SHUT_WR);
    EXPECT_TRUE(peerClosed(socket)) << test.name;
    ::close(socket);
    if (test.logged) {
      EXPECT_TRUE(log.contains(test.logged)) << test.name;
    }
  }
  EXPECT_FALSE(log.contains("partial usbip header"));
  EXPECT_TRUE(waitUntil([&] { return listener->openStreams() == 0; }));
  EXPECT_EQ(sink.endedStreams, static_cast<int>(cases.size()));
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == before; }));
}

TEST_F(Listener, KeepSocketsLeavesEachEndedStreamsSocketOpen) {
  startListener(true);
  const std::size_t before = openDescriptorCount();
  const int socket = connectToListener();
  ASSERT_GE(socket, 0);
  ::shutdown(socket, SHUT_WR);
  // Ours and the listener's kept end, also once its stream has ended.
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == before + 2; }));
  EXPECT_TRUE(waitUntil([&] { return listener->openStreams() == 0; }));
  EXPECT_EQ(openDescriptorCount(), before + 2);
  ::close(socket);
}

TEST_F(Listener, AConnectionFromAnotherProcessIsClosedUnread) {
  startListener();
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  // Made before the fork: the child of a threaded process must not allocate.
  const std::vector<std::uint8_t> bytes = header(USBIP_CMD_SUBMIT, 42, USBIP_DIR_IN, 8, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int socket = connectToListener();
    char outcome = 'n';
    if (socket >= 0) {
      // The listener may have closed it already: no signal for that.
      (void)!::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      outcome = peerClosed(socket) ? 'c' : 'o';
    }
    (void)!::write(result[1], &outcome, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  char outcome = 0;
  EXPECT_EQ(::read(result[0], &outcome, 1), 1);
  EXPECT_EQ(outcome, 'c');
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The stranger's request never reached the relay; ours still does.
  const int socket = connectToListener();
  send(socket, header(USBIP_CMD_SUBMIT, 43, USBIP_DIR_IN, 8, 0));
  const std::vector<Received> received = sink.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].seqnum, 43u);
  ::close(socket);
}

TEST_F(Listener, StopEndsStreamsWhoseOtherEndStaysOpen) {
  const std::size_t before = openDescriptorCount();
  startListener();
  std::array<int, 3> sockets{};
  for (int& socket : sockets) socket = connectToListener();
  EXPECT_TRUE(waitUntil([&] { return listener->openStreams() == 3; }));
  listener->stop();
  EXPECT_EQ(listener->openStreams(), 0u);
  for (int socket : sockets) {
    EXPECT_TRUE(peerClosed(socket));
    ::close(socket);
  }
  EXPECT_EQ(openDescriptorCount(), before);  // nor does the listener keep any of its own
  listener.reset();
}

TEST_F(Listener, RequestsAreHandedOnWholeAndInOrderHoweverTheirBytesArrive) {
  startListener();
  std::vector<std::uint8_t> iso = header(USBIP_CMD_SUBMIT, 3, USBIP_DIR_OUT, 2, 2);
  iso.insert(iso.end(), {1, 2});
  iso.insert(iso.end(), 32, 0);
  const std::vector<std::uint8_t> small =
      joined({header(USBIP_CMD_SUBMIT, 1, USBIP_DIR_IN, 512, 0), outRequest(2, 5, 10), iso,
              header(77, 4, 0, 0, 0), header(USBIP_CMD_UNLINK, 5, 0, 0, 0)});
  const std::vector<std::uint32_t> smallSeqnums = {1, 2, 3, 5};
  // Larger than the reader's chunk, and one that ends the chunk exactly.
  const std::int32_t fillsChunk =
      static_cast<std::int32_t>(UsbipStreamReader::kChunkSize - kUsbipHeaderSize);
  std::vector<std::vector<std::uint8_t>> manyParts;
  std::vector<std::uint32_t> manySeqnums;
  for (std::uint32_t seqnum = 1001; seqnum <= 1300; ++seqnum) {
    const std::int32_t length = seqnum == 1100   ? 200000
                                : seqnum == 1200 ? fillsChunk
                                                 : static_cast<std::int32_t>(seqnum % 7) * 16;
    manyParts.push_back(outRequest(seqnum, length, static_cast<std::uint8_t>(seqnum)));
    manySeqnums.push_back(seqnum);
  }
  const std::vector<std::uint8_t> many = joined(manyParts);
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    const std::vector<std::uint32_t>& seqnums;
    std::size_t piece;  // bytes per write, each read by the listener before the next
  };
  const std::vector<Case> cases = {
      {"byte by byte", small, smallSeqnums, 1},
      {"in 7-byte pieces", small, smallSeqnums, 7},
      {"hundreds of requests in one write", many, manySeqnums, many.size()},
      {"hundreds of requests in 20000-byte pieces", many, manySeqnums, 20000},
  };
  std::size_t seen = 0;
  for (const Case& test : cases) {
    const int socket = connectToListener();
    ASSERT_GE(socket, 0) << test.name;
    for (std::size_t at = 0; at < test.bytes.size(); at += test.piece) {
      const std::size_t end = std::min(test.bytes.size(), at + test.piece);
      send(socket,
           std::vector<std::uint8_t>(test.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     test.bytes.begin() + static_cast<std::ptrdiff_t>(end)));
      ASSERT_TRUE(readByListener(socket)) << test.name;
    }
    const std::vector<Received> received = sink.waitFor(seen + test.seqnums.size());
    ASSERT_EQ(received.size(), seen + test.seqnums.size()) << test.name;
    for (std::size_t i = 0; i < test.seqnums.size(); ++i) {
      const Received& request = received[seen + i];
      ASSERT_EQ(request.seqnum, test.seqnums[i]) << test.name;
      if (&test.bytes == &many) {
        const std::int32_t length =
            static_cast<std::int32_t>(manyParts[i].size() - kUsbipHeaderSize);
        EXPECT_EQ(request.outData, outData(length, static_cast<std::uint8_t>(request.seqnum)))
            << test.name << ", request " << request.seqnum;
      }
    }
    if (&test.bytes == &small) {
      EXPECT_EQ(received[seen + 1].outData, outData(5, 10)) << test.name;
      EXPECT_EQ(received[seen + 2].outData, (std::vector<std::uint8_t>{1, 2})) << test.name;
      EXPECT_EQ(received[seen + 2].descriptorBytes, 32u) << test.name;
      EXPECT_EQ(received[seen + 3].command, USBIP_CMD_UNLINK) << test.name;
    }
    seen = received.size();
    ::close(socket);
  }
}

TEST_F(Listener, ADeviceThatSentHalfARequestHoldsUpNoOther) {
  startListener();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> request;
    std::size_t sentFirst;  // the rest comes after the other device's requests
  };
  const std::vector<Case> cases = {
      {"a header cut after 20 bytes", outRequest(100, 8), 20},
      {"the header without its OUT data", outRequest(101, 100), kUsbipHeaderSize},
      {"OUT data cut short", outRequest(102, 100), kUsbipHeaderSize + 40},
      {"a body larger than the chunk, cut short", outRequest(103, 200000), 70000},
  };
  std::size_t seen = 0;
  for (const Case& test : cases) {
    const int stalled = connectToListener();
    const int other = connectToListener();
    ASSERT_GE(stalled, 0) << test.name;
    ASSERT_GE(other, 0) << test.name;
    const auto cut = test.request.begin() + static_cast<std::ptrdiff_t>(test.sentFirst);
    send(stalled, std::vector<std::uint8_t>(test.request.begin(), cut));
    ASSERT_TRUE(readByListener(stalled)) << test.name;
    send(other, joined({header(USBIP_CMD_SUBMIT, 200, USBIP_DIR_IN, 64, 0), outRequest(201, 5),
                        header(USBIP_CMD_UNLINK, 202, 0, 0, 0)}));
    std::vector<Received> received = sink.waitFor(seen + 3);
    ASSERT_EQ(received.size(), seen + 3) << test.name;
    EXPECT_EQ(received[seen].seqnum, 200u) << test.name;
    EXPECT_EQ(received[seen + 1].outData, outData(5)) << test.name;
    EXPECT_EQ(received[seen + 2].seqnum, 202u) << test.name;
    EXPECT_EQ(listener->openStreams(), 2u) << test.name;

    send(stalled, std::vector<std::uint8_t>(cut, test.request.end()));
    received = sink.waitFor(seen + 4);
    ASSERT_EQ(received.size(), seen + 4) << test.name;
    const std::int32_t length = static_cast<std::int32_t>(test.request.size() - kUsbipHeaderSize);
    EXPECT_EQ(received[seen + 3].outData, outData(length)) << test.name;
    seen = received.size();
    ::close(stalled);
    ::close(other);
    EXPECT_TRUE(waitUntil([&] { return listener->openStreams() == 0; })) << test.name;
  }
}

// A device that sends small requests is read on its link's thread (here the test's, which
// gives the link its turns), goes back to the listener's reader while it sends much data and
// when the link ends, and ends like any other stream when the listener stops first.
TEST_F(Listener, ALinkTakesOverADeviceOfSmallRequestsAndGivesItBack) {
  sink.link = 7;
  startListener();
  auto link = std::make_unique<LinkDeviceSet>(*listener, 7);
  const int socket = connectToListener();
  ASSERT_GE(socket, 0);
  std::uint32_t seqnum = 1;
  // Sends one request and waits until it is handed on; the thread that handed it on.
  const auto handedOnBy = [&](LinkDeviceSet* serving, std::int32_t outBytes) {
    const std::size_t before = sink.waitFor(0).size();
    send(socket, outRequest(seqnum++, outBytes));
    std::thread::id by{};
    EXPECT_TRUE(waitUntil([&] {
      if (serving) serving->serveReady();
      const std::vector<Received> received = sink.waitFor(0);
      if (received.size() <= before) return false;
      by = received[before].thread;
      return true;
    }));
    return by;
  };
  const std::thread::id reader = handedOnBy(link.get(), 8);
  const std::thread::id test = std::this_thread::get_id();
  ASSERT_NE(reader, test);
  // Taken over after enough small requests in a row, and kept.
  const auto takenOver = [&](LinkDeviceSet* serving) {
    for (std::uint32_t i = 0; i < 4 * UsbipStreamReader::kCountedSmall; ++i) {
      if (handedOnBy(serving, 8) == test) return true;
    }
    return false;
  };
  ASSERT_TRUE(takenOver(link.get()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handedOnBy(link.get(), 8), test);

  // Much data: still read by the link this once, then by the reader.
  EXPECT_EQ(handedOnBy(link.get(), UsbipStreamReader::kSmallOutData + 1), test);
  EXPECT_EQ(handedOnBy(link.get(), 8), reader);

  // The link ends: the reader serves the device again, with no request lost.
  ASSERT_TRUE(takenOver(link.get()));
  link.reset();
  EXPECT_EQ(handedOnBy(nullptr, 8), reader);

  // The listener stops while a link serves the device: the stream ends when the link does.
  auto lastLink = std::make_unique<LinkDeviceSet>(*listener, 7);
  ASSERT_TRUE(takenOver(lastLink.get()));
  listener->stop();
  EXPECT_EQ(sink.endedStreams, 0);
  lastLink.reset();
  EXPECT_EQ(sink.endedStreams, 1);
  EXPECT_EQ(listener->openStreams(), 0u);
  EXPECT_TRUE(peerClosed(socket));
  ::close(socket);
  const std::vector<Received> received = sink.waitFor(0);
  for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].seqnum, i + 1) << "lost or out of order";
}
