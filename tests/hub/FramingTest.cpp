// The framing of hub messages over a real socket: what the reader refuses, how a stop
// ends a blocked read, and who owns a message after a send.
#include <gtest/gtest.h>

#include <cstring>
#include <lz4.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CapturingLog.h"
#include "PlainSocketTransport.h"
#include "StubTransportOwner.h"
#include "hub/HubRequests.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the value least significant byte first, so 0x900001 becomes 01 00 90 00. The caller must
// leave four bytes from `at`, since the index is not checked.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Eight bytes go in front of a message. A compressed size of 0 marks a raw body, which is how the
// tests frame uncompressed messages.
Bytes frameHeader(std::uint32_t compressedSize, std::uint32_t uncompressedSize) {
  Bytes header(8, 0);
  put32(header, 0, compressedSize);
  put32(header, 4, uncompressedSize);
  return header;
}

// A message of `total` bytes whose header length agrees.
Bytes messageOf(std::uint32_t total, std::uint8_t fill = 0x5A) {
  // `total` must be at least 33: the memset clears a whole header, and `total - 33` would wrap
  // below that. A total of 50 stores a length of 17.
  Bytes message(total, fill);
  std::memset(message.data(), 0, 33);
  message[0] = 19;
  put32(message, 29, total - 33);
  return message;
}

Bytes operator+(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class Framing : public testing::Test {
 protected:
  // Runs again inside tests that need a fresh stream, replacing the transport and peer. The owner
  // is not reset, so its settings carry over.
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    transport = std::make_unique<PlainSocketTransport>(pair[0]);
    transport->setOwner(&owner);
    peer = pair[1];
  }
  // Called by hand as well as by the framework. After `peerCloses` the peer is -1, which prevents
  // a second close of a descriptor number that may have been reused.
  void TearDown() override {
    if (peer >= 0) close(peer);
  }
  // Expects one call to take the whole buffer. Large data needs a reader running at the same time,
  // or the blocking write may stall.
  void peerWrites(const Bytes& bytes) {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void peerCloses() {
    close(peer);
    peer = -1;
  }

  // Declared before the transport and so destroyed after it, because the transport is given this
  // object's address.
  StubTransportOwner owner;
  std::unique_ptr<PlainSocketTransport> transport;
  int peer = -1;
};

}  // namespace

TEST_F(Framing, BadFramesGiveNoMessageAndSayWhy) {
  const Bytes small = messageOf(50);
  char lz4[256];
  const int compressed = LZ4_compress_default(reinterpret_cast<const char*>(small.data()), lz4, 50, sizeof lz4);
  ASSERT_GT(compressed, 0);
  // The frame will announce 40 bytes while the message's own length says 10, which with the
  // 33-byte header makes the expected 43.
  Bytes mismatch = messageOf(40);
  put32(mismatch, 29, 10);

  struct Case {
    const char* name;
    Bytes bytes;
    const char* logged;
  };
  // Sizes of 0x900001 are 9437185, one above 0x900000. The short LZ4 case holds a valid block that
  // unpacks to 50 bytes where its frame promises 100.
  const std::vector<Case> cases = {
      {"compressed size above the maximum", frameHeader(0x900001, 100), "Data stream corruption, compressedSize=9437185"},
      {"uncompressed size above the maximum", frameHeader(0, 0x900001), "uncompressedSize=9437185"},
      {"below the header size", frameHeader(0, 32) + Bytes(32, 0), "is below the message header size"},
      {"garbage LZ4", frameHeader(10, 100) + Bytes(10, 0xFF), "Message decompression error (100:10:"},
      {"short LZ4 output", frameHeader(static_cast<std::uint32_t>(compressed), 100) +
                               Bytes(lz4, lz4 + compressed), "Message decompression short (100:"},
      {"length disagrees with the frame", frameHeader(0, 40) + mismatch, "Bad protocol message length (got 40, expected 43)"},
      {"end of stream inside the frame", frameHeader(0, 100) + Bytes(20, 0), "remotely disconnected gracefully (rx)"},
  };
  // Each case needs a new socket pair for each reader, since the peer is closed and a refused
  // frame leaves the stream unusable for the next check.
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    CapturingLog log;
    // The bytes are small enough to sit in the socket buffer, and they stay readable after the
    // peer closes. The reader therefore meets the end of the stream instead of waiting for more.
    peerWrites(c.bytes);
    peerCloses();
    EXPECT_EQ(transport->readMsg(), nullptr) << c.name;
    EXPECT_TRUE(log.contains(c.logged)) << c.name;

    // The event loop's reader refuses the same frames with the same words.
    TearDown();
    SetUp();
    CapturingLog loopLog;
    peerWrites(c.bytes);
    peerCloses();
    std::vector<MessageBuffer> messages;
    // A read that empties the socket ends its call before the stream's end is seen; the
    // peer has closed, so the next call sees it.
    Transport::Received outcome = Transport::Received::Drained;
    // The limit of four calls turns a reader that does not report the end into a failed
    // expectation rather than an endless loop.
    for (int call = 0; call < 4 && outcome != Transport::Received::Ended; ++call) {
      outcome = transport->receiveAvailable(messages);
    }
    EXPECT_EQ(outcome, Transport::Received::Ended) << c.name;
    EXPECT_TRUE(messages.empty()) << c.name;
    EXPECT_TRUE(loopLog.contains(c.logged)) << c.name;
  }
}

// Frames small and large (beyond the reader's staging buffer), raw and compressed, arriving in
// pieces of every size the stream may cut them into.
TEST_F(Framing, TheEventLoopReaderCutsEveryMessageHoweverTheBytesArrive) {
  Bytes noise = messageOf(90000);
  // Varying bytes make a lost or shifted piece visible in the comparison, which a single repeated
  // fill could hide. The first 33 bytes stay a valid header.
  for (std::size_t i = 33; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  // The flag selects compression. With the 8-byte frame header, the last two messages make frames
  // of exactly 65536 and 65537 bytes.
  const std::vector<std::pair<Bytes, bool>> messages = {
      {messageOf(33), false},          {messageOf(200, 0x11), true},  {messageOf(100000, 0x22), false},
      {noise, true},                   {messageOf(5000, 0x44), true}, {messageOf(65536 - 8, 0x55), false},
      {messageOf(65536 - 7, 0x66), false}};
  Bytes stream;
  for (const auto& [message, compress] : messages) {
    if (!compress) {
      stream = stream + frameHeader(0, static_cast<std::uint32_t>(message.size())) + message;
      continue;
    }
    // The bound is LZ4's worst case for this input size, so compression cannot fail for lack of
    // room. The buffer is then cut to the size used.
    Bytes packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(message.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(message.data()),
                                          reinterpret_cast<char*>(packed.data()), static_cast<int>(message.size()),
                                          static_cast<int>(packed.size()));
    ASSERT_GT(size, 0);
    packed.resize(static_cast<std::size_t>(size));
    stream = stream + frameHeader(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(message.size())) + packed;
  }
  const std::vector<std::size_t> pieces = {1, 7, 4093, 33, 65541, 8, 2, 30000};
  // Each rotation starts the cycle of piece sizes elsewhere, so the cuts fall at different places.
  // Rotation 0 delivers the first frame header as 1 and then 7 bytes.
  for (std::size_t rotation = 0; rotation < pieces.size(); ++rotation) {
    TearDown();
    SetUp();
    // Writing needs its own thread: the stream holds well over 200000 bytes, and a blocking write
    // can wait until the reader has made room.
    std::thread writer([&] {
      std::size_t next = rotation;
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t size = std::min(pieces[next++ % pieces.size()], stream.size() - at);
        ASSERT_EQ(write(peer, stream.data() + at, size), static_cast<ssize_t>(size));
        at += size;
      }
    });
    std::vector<MessageBuffer> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Transport::Received outcome = Transport::Received::Drained;
    // Messages accumulate over the calls. The short poll avoids spinning while the socket is empty
    // and lets the deadline be checked again at least about every 100 ms.
    while (received.size() < messages.size() && outcome != Transport::Received::Ended &&
           std::chrono::steady_clock::now() < deadline) {
      outcome = transport->receiveAvailable(received);
      if (outcome == Transport::Received::Drained) {
        pollfd entry{transport->linkDescriptor(), transport->loopEvents(false), 0};
        poll(&entry, 1, 100);
      }
    }
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread would terminate the process.
    writer.join();
    ASSERT_EQ(received.size(), messages.size()) << "rotation " << rotation;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Bytes& expected = messages[i].first;
      // The buffer does not tell its size here, so the number of bytes compared comes from the
      // expected message.
      EXPECT_EQ(Bytes(received[i].get(), received[i].get() + expected.size()), expected)
          << "message " << i << ", rotation " << rotation;
    }
  }
}

TEST_F(Framing, TheMaximumItselfIsAccepted) {
  // Lowering the limit to the message's exact size shows that the bound is inclusive.
  owner.maximum = 4096;
  const Bytes message = messageOf(4096);
  std::thread writer([&] { peerWrites(frameHeader(0, 4096) + message); });
  const MessageBuffer received = transport->readMsg();
  writer.join();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(Bytes(received.get(), received.get() + 4096), message);
}

TEST_F(Framing, AStopEndsAReadBlockedInsideAFrame) {
  // Only 40 of the 100 promised bytes arrive and the peer stays open, so neither data nor an end
  // of stream can finish the read.
  peerWrites(frameHeader(0, 100) + Bytes(40, 0));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    owner.stop = true;
  });
  EXPECT_EQ(transport->readMsg(), nullptr);
  stopper.join();
}

TEST_F(Framing, SendingKeepsOrFreesTheMessage) {
  CapturingLog log;
  owner.maximum = 100;
  // A refused message stays with the caller: the pointer is still set after the failed send, and
  // the owner is told of the error.
  MessageBuffer tooBig = allocateMessage(19, 0, 100);  // 133 bytes in all
  EXPECT_FALSE(transport->sendMsg(tooBig));
  EXPECT_NE(tooBig, nullptr);
  EXPECT_TRUE(owner.error);
  EXPECT_TRUE(log.contains("Msg too big (133 bytes) to send!"));

  MessageBuffer bind = buildDeviceBind(5);
  EXPECT_TRUE(transport->sendMsg(bind));
  EXPECT_EQ(bind, nullptr);
  // A bind has no payload, so the frame is 8 + 33 = 41 bytes. A successful send has taken the
  // message and left the pointer null.
  Bytes frame(8 + 33);
  ASSERT_EQ(read(peer, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), frameHeader(0, 33));

  // With the peer gone the send itself fails, and here too the message must remain with the
  // caller.
  peerCloses();
  MessageBuffer unsent = buildDeviceBind(6);
  EXPECT_FALSE(transport->sendMsg(unsent));
  EXPECT_NE(unsent, nullptr);
}
