// The hub simulator against a plain loopback client that frames by hand and calls LZ4 itself,
// so that the simulator's coding and its connection handling are both checked from outside.
#include <gtest/gtest.h>
#include <lz4.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "TestFrames.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCodec.h"

namespace {

using namespace std::chrono_literals;
using namespace testframes;

// Bound of every wait that is expected to succeed; generous for sanitizer builds.
constexpr auto kSimPatience = 20s;
// Bound of the waits that are expected to see nothing.
constexpr auto kSimQuiet = 100ms;

// One LZ4 block of the whole message, with room for any output size.
Bytes lz4Block(const Bytes& message) {
  // LZ4_compressBound gives the worst-case output size, so compression cannot fail for lack of
  // room, even when the data grows.
  Bytes block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(message.size()))));
  const int size = LZ4_compress_default(
      reinterpret_cast<const char*>(message.data()), reinterpret_cast<char*>(block.data()),
      static_cast<int>(message.size()), static_cast<int>(block.size()));
  // LZ4 returns zero on failure, which gives an empty block here. Otherwise the buffer is cut to
  // the bytes actually written.
  block.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  return block;
}

using End = LoopbackClient::End;

}  // namespace

// Both directions are checked against literal bytes. A frame is an 8-byte header, with the
// compressed size first (zero for raw) and the message size second, followed by the message
// itself.
TEST(HubSimulator, ExchangesSmallMessagesAsGoldenRawFrames) {
  HubSimulator simulator;
  LoopbackClient client(simulator.port());
  ASSERT_TRUE(simulator.waitForClient(kSimPatience));

  // clang-format off
  const Bytes sentMessage = {
      0x2A,                                                                    // type 42
      0xB8, 0x0B, 0x00, 0x00,                                                  // timeoutMs 3000
      0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,  // reserved
      0x44, 0x33, 0x22, 0x11,                                                  // requestTag
      0x88, 0x77, 0x66, 0x55,                                                  // requestTagHigh
      0x0D, 0x0C, 0x0B, 0x0A,                                                  // address
      0x03, 0x00, 0x00, 0x00,                                                  // length
      0xAA, 0xBB, 0xCC};
  // clang-format on
  ASSERT_TRUE(client.sendAll(joined({0, 0, 0, 0, 0x24, 0, 0, 0}, sentMessage)));
  // The frame header announces 0x24 = 36 bytes, the 33-byte message header plus three of payload.
  // expectMessage waits for a message of the given type and takes it from those not yet taken.
  const auto message = simulator.expectMessage(42, kSimPatience);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->bytes, sentMessage);
  EXPECT_EQ(message->type(), 42);
  EXPECT_EQ(message->address(), 0x0A0B0C0Du);
  EXPECT_EQ(message->length(), 3u);
  // The tag is the low half alone. The 0x55667788 sent in requestTagHigh does not show up in it.
  EXPECT_EQ(message->requestTag(), 0x11223344u);
  EXPECT_EQ(message->compressedSize, 0u);
  EXPECT_FALSE(simulator.expectMessage(42, kSimQuiet).has_value())
      << "a message is taken only once";
  EXPECT_FALSE(simulator.expectMessage(28, kSimQuiet).has_value());
  // Taking a message does not remove it from this list, which still counts it.
  EXPECT_EQ(simulator.received().size(), 1u);

  // clang-format off
  const Bytes expectedFrame = {
      0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00,                          // raw, 35 bytes
      0x1C,                                                                    // type 28
      0x00, 0x00, 0x00, 0x00,                                                  // timeoutMs
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
      0x66, 0x77, 0x88, 0x99,                                                  // requestTag
      0x00, 0x00, 0x00, 0x00,                                                  // requestTagHigh
      0x04, 0x03, 0x02, 0x01,                                                  // address
      0x02, 0x00, 0x00, 0x00,                                                  // length
      0x01, 0x02};
  // clang-format on
  ASSERT_TRUE(
      simulator.sendMessage(simcodec::buildMessage(28, 0x01020304, {0x01, 0x02}, 0x99887766)));
  // The fields are written low byte first, so address 0x01020304 appears as 04 03 02 01. The whole
  // frame is 8 + 35 = 43 bytes.
  EXPECT_EQ(client.read(expectedFrame.size()), expectedFrame);
  // Three bytes are less than a frame header. They must pass through untouched, with nothing added
  // or held back.
  ASSERT_TRUE(simulator.sendRawBytes({0x05, 0x00, 0x00}));
  EXPECT_EQ(client.read(3), Bytes({0x05, 0x00, 0x00})) << "raw bytes go out unframed";
}

TEST(HubSimulator, CompressesOnlyAboveItsLimitAndOnlyWhenTheBlockFits) {
  // The limit applies to the whole message, so the header's 33 bytes are taken off the payload to
  // land exactly on 384 and 385.
  const Bytes atLimit = simcodec::buildMessage(21, 1, Bytes(384 - 33, 0x5A));
  const Bytes oneAbove = simcodec::buildMessage(21, 2, Bytes(385 - 33, 0x5A));
  const Bytes incompressible = incompressibleMessage(22, 1000, 7);

  HubSimulator simulator;
  LoopbackClient client(simulator.port());
  ASSERT_TRUE(simulator.waitForClient(kSimPatience));
  // The messages are sent in a fixed order and read back in the same order below, so each frame
  // can be matched to its message.
  for (const Bytes* message : {&atLimit, &oneAbove, &incompressible}) {
    ASSERT_TRUE(simulator.sendMessage(*message));
  }
  EXPECT_EQ(client.readFrame(), joined(frameHeader(0, 384), atLimit));
  const Bytes compressed = client.readFrame();
  ASSERT_GE(compressed.size(), 8u);
  // A first word other than zero marks a compressed frame and gives the size of the block. The
  // second word is the size after unpacking.
  EXPECT_NE(le32(compressed, 0), 0u);
  EXPECT_LE(le32(compressed, 0), 385u) << "a block never outgrows the message";
  EXPECT_EQ(le32(compressed, 4), 385u);
  EXPECT_EQ(unpackFrame(compressed), oneAbove) << "the body must be exactly one LZ4 block";
  // This message is well above the limit, but its block would be larger than the message, so it
  // goes out raw.
  EXPECT_EQ(client.readFrame(), joined(frameHeader(0, 1000), incompressible));

  HubSimulator::Options higherLimit;
  // The same 385-byte message went out compressed under the default limit. With the limit raised
  // to its exact size it must go out raw, because compression starts only above the limit.
  higherLimit.compressionLimit = 385;
  HubSimulator tolerant(higherLimit);
  LoopbackClient second(tolerant.port());
  ASSERT_TRUE(tolerant.waitForClient(kSimPatience));
  ASSERT_TRUE(tolerant.sendMessage(oneAbove));
  EXPECT_EQ(second.readFrame(), joined(frameHeader(0, 385), oneAbove));
}

TEST(HubSimulator, CarriesMessagesOfTheLargestSizeBothWays) {
  // The whole message, header included, comes to 0x900000 = 9437184 bytes.
  const std::size_t payloadSize = 0x900000 - 33;
  Bytes runs(payloadSize);
  // Each value is repeated 100 times, and the pattern starts over after 25100 bytes: index 25099
  // gives 250 and index 25100 gives 0. Such runs compress well.
  for (std::size_t i = 0; i < payloadSize; ++i) runs[i] = static_cast<std::uint8_t>(i / 100 % 251);
  const Bytes compressible = simcodec::buildMessage(22, 7, runs);
  const Bytes incompressible = incompressibleMessage(24, 0x900000, 11);
  // The block is made by calling LZ4 directly, so the simulator's unpacking is not checked against
  // its own packing.
  const Bytes block = lz4Block(compressible);
  ASSERT_FALSE(block.empty());

  HubSimulator simulator;
  LoopbackClient client(simulator.port());
  ASSERT_TRUE(client.sendAll(
      joined(frameHeader(static_cast<std::uint32_t>(block.size()), 0x900000), block)));
  ASSERT_TRUE(client.sendAll(joined(frameHeader(0, 0x900000), incompressible)));
  const auto first = simulator.expectMessage(22, kSimPatience);
  const auto second = simulator.expectMessage(24, kSimPatience);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Compared as booleans: a failure must not print megabytes.
  EXPECT_TRUE(first->bytes == compressible);
  // The recorded size is that of the block as it travelled. It is zero for a message that came
  // raw.
  EXPECT_EQ(first->compressedSize, block.size());
  EXPECT_TRUE(second->bytes == incompressible);
  EXPECT_EQ(second->compressedSize, 0u);

  bool sentBoth = false;
  // Sending this much can block until the client reads, so it runs on its own thread while this
  // one reads. No ASSERT may stand before the join, because it would return from the test and
  // destroy a thread that is still joinable, which ends the program.
  std::thread sender([&] {
    sentBoth = simulator.sendMessage(compressible) && simulator.sendMessage(incompressible);
  });
  const Bytes packedFrame = client.readFrame();
  const Bytes rawFrame = client.readFrame();
  client.closeSocket();  // frees the sender should the reads have come up short
  // The join also makes sentBoth readable here without a lock, since the sender has finished
  // writing it.
  sender.join();
  EXPECT_TRUE(sentBoth);
  ASSERT_GE(packedFrame.size(), 8u);
  EXPECT_NE(le32(packedFrame, 0), 0u);
  EXPECT_TRUE(unpackFrame(packedFrame) == compressible);
  EXPECT_TRUE(rawFrame == joined(frameHeader(0, 0x900000), incompressible));
}

TEST(HubSimulator, RecordsBadFramesAndDropsTheirClient) {
  HubSimulator::Options options;
  // A small maximum lets the over-limit cases use small numbers, with 4097 as the first size
  // refused.
  options.maxMessageSize = 4096;
  HubSimulator simulator(options);
  {
    // The block ends this client's connection before the bad frames begin. An end between frames
    // is not an error, so the count below can start at zero.
    LoopbackClient client(simulator.port());
    const Bytes largest = simcodec::buildMessage(22, 1, Bytes(4096 - 33, 0x11));
    ASSERT_TRUE(client.sendAll(joined(frameHeader(0, 4096), largest)));
    const auto message = simulator.expectMessage(22, kSimPatience);
    ASSERT_TRUE(message.has_value()) << "exactly the maximum is accepted";
    EXPECT_TRUE(message->bytes == largest);
  }

  Bytes wrongLength = simcodec::buildMessage(22, 1, {1, 2, 3});
  // Offset 29 is the message's length field. It now claims 4 bytes while the frame still carries
  // 33 + 3 = 36 in all.
  simcodec::putU32(wrongLength, 29, 4);
  const Bytes forty = simcodec::buildMessage(22, 1, Bytes(7, 0x33));
  // The block unpacks to 33 + 7 = 40 bytes, while its frame below announces 41.
  const Bytes fortyBlock = lz4Block(forty);
  struct BadFrame {
    const char* what;
    Bytes bytes;
    bool thenEnd;
  };
  // Each case breaks one rule of the framing. In the LZ4 case the first byte, 0xF0, announces a
  // long literal run, and each 0xFF says that the length goes on, so the block ends before the
  // length does.
  const BadFrame cases[] = {
      {"shorter than a message header", joined(frameHeader(0, 32), Bytes(32)), false},
      {"message above the maximum, body never sent", frameHeader(0, 4097), false},
      {"block above the maximum, body never sent", frameHeader(4097, 100), false},
      {"not an LZ4 block", joined(frameHeader(5, 40), {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"block shorter than announced",
       joined(frameHeader(static_cast<std::uint32_t>(fortyBlock.size()), 41), fortyBlock), false},
      {"length field against frame size", joined(frameHeader(0, 36), wrongLength), false},
      {"half a frame, then the end", joined(frameHeader(0, 40), Bytes(10)), true},
  };
  std::size_t expectedErrors = 0;
  for (const BadFrame& bad : cases) {
    LoopbackClient client(simulator.port());
    ASSERT_TRUE(client.sendAll(bad.bytes)) << bad.what;
    // Half a frame is not yet wrong, because the rest could still arrive. Ending the stream is
    // what turns it into an error.
    if (bad.thenEnd) client.endSending();
    // An orderly end and a reset both count, since closing a socket with unread bytes can reset
    // the connection.
    EXPECT_NE(client.waitForEnd(), End::NotWithinBound) << bad.what << ": the client is dropped";
    ++expectedErrors;
    // The errors are read without waiting, so the hub must record an error before it drops the
    // client.
    const auto errors = simulator.frameErrors();
    ASSERT_EQ(errors.size(), expectedErrors) << bad.what;
    EXPECT_FALSE(errors.back().empty()) << bad.what;
  }
  // The one message is the accepted one of 4096 bytes. Nothing from a bad frame may be delivered.
  EXPECT_EQ(simulator.received().size(), 1u);
}

TEST(HubSimulator, ReplacesResetsAndNoticesTheEndOfItsClient) {
  HubSimulator simulator;
  EXPECT_FALSE(simulator.waitForClient(kSimQuiet));
  LoopbackClient first(simulator.port());
  ASSERT_TRUE(simulator.waitForClient(kSimPatience));
  LoopbackClient second(simulator.port());
  // Waiting for the first client's end makes sure that the replacement has happened, so the ping
  // sent next goes to the second client.
  EXPECT_EQ(first.waitForEnd(), End::Orderly) << "a new connection replaces the old one";
  const Bytes ping = simcodec::buildMessage(14, 0, {});
  ASSERT_TRUE(simulator.sendMessage(ping));
  EXPECT_EQ(second.readFrame(), joined(frameHeader(0, 33), ping));
  // The end of the replaced connection must not be taken for the end of the current client.
  EXPECT_FALSE(simulator.clientClosed(kSimQuiet));

  simulator.closeAbruptly();
  EXPECT_EQ(second.waitForEnd(), End::Reset);
  // With its client gone, the simulator reports failure instead of keeping the message for the
  // next connection.
  EXPECT_FALSE(simulator.sendMessage(ping));

  LoopbackClient third(simulator.port());
  // A fresh connection is accepted after the reset, and its own close is then noticed.
  ASSERT_TRUE(simulator.waitForClient(kSimPatience));
  third.closeSocket();
  EXPECT_TRUE(simulator.clientClosed(kSimPatience));
}

TEST(HubSimulator, StopsTakingBytesWhenToldTo) {
  HubSimulator simulator;
  LoopbackClient client(simulator.port());
  ASSERT_TRUE(simulator.waitForClient(kSimPatience));
  // Reading must stop before the client sends anything, or a first frame could still be taken.
  simulator.stopReading();
  const Bytes message = simcodec::buildMessage(22, 1, randomBytes(65536, 3));
  // Sending goes on until the socket buffers are full and the connection takes no more. The bound
  // of 256 MiB (268435456 bytes) ends the attempt if the simulator keeps reading.
  EXPECT_TRUE(client.sendUntilBlocked(joined(frameHeader(0, 65536 + 33), message), 256u << 20));
  // Whole frames of 65569 message bytes may already lie in the socket buffers, but none may be
  // recorded as received.
  EXPECT_TRUE(simulator.received().empty());
}
