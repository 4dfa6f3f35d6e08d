// The product's framing against the hub simulator's own codec over real loopback TCP, both
// directions, at the sizes where the framing changes its mind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <lz4.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "PlainSocketTransport.h"
#include "StubTransportOwner.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kBound = std::chrono::seconds(30);

// A payload that LZ4 shrinks, or one it cannot.
Bytes payload(std::size_t size, bool compressible) {
  Bytes bytes(size);
  std::mt19937 random(static_cast<unsigned>(size));
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = compressible ? static_cast<std::uint8_t>("hub frame "[i % 10])
                            : static_cast<std::uint8_t>(random());
  }
  return bytes;
}

int connectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SimulatorRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    const int fd = connectTo(simulator.port());
    ASSERT_GE(fd, 0);
    transport = std::make_unique<PlainSocketTransport>(fd);
    transport->setOwner(&owner);
    ASSERT_TRUE(simulator.waitForClient(kBound));
  }
  MessageBuffer toBuffer(const Bytes& message) {
    MessageBuffer buffer(new std::uint8_t[message.size()]);
    std::copy(message.begin(), message.end(), buffer.get());
    return buffer;
  }

  HubSimulator simulator;
  StubTransportOwner owner;
  std::unique_ptr<PlainSocketTransport> transport;
};

}  // namespace

TEST_F(SimulatorRoundTrip, EverySizeArrivesIntactBothWays) {
  struct Case {
    std::uint32_t total;
    bool compressible;
  };
  const Case cases[] = {
      {33, true},        {384, true},        {385, true},      {385, false},
      {64 * 1024, true}, {64 * 1024, false}, {0x900000, true}, {0x900000, false},
  };
  std::uint32_t tag = 0;
  for (const Case& c : cases) {
    const Bytes message = simcodec::buildMessage(22, 0xABCD, payload(c.total - 33, c.compressible), ++tag);
    ASSERT_EQ(message.size(), c.total);
    // Above the limit a message goes as an LZ4 block whenever the block is no longer than
    // the message; random payloads of a few hundred bytes still gain from the zero header.
    std::vector<char> block(c.total);
    const bool sentCompressed =
        c.total > kDefaultCompressionLimit &&
        LZ4_compress_default(reinterpret_cast<const char*>(message.data()), block.data(),
                             static_cast<int>(c.total), static_cast<int>(c.total)) > 0;

    MessageBuffer outgoing = toBuffer(message);
    std::thread sender([&] { EXPECT_TRUE(transport->sendMsg(outgoing)); });
    const auto seen = simulator.expectMessage(22, kBound);
    sender.join();
    ASSERT_TRUE(seen.has_value()) << c.total;
    EXPECT_EQ(seen->bytes, message) << c.total;
    EXPECT_EQ(seen->compressedSize != 0, sentCompressed) << c.total << " from the client";
    EXPECT_EQ(outgoing, nullptr);

    bool sent = false;
    std::thread hub([&] { sent = simulator.sendMessage(message); });
    const MessageBuffer incoming = transport->readMsg();
    hub.join();
    EXPECT_TRUE(sent);
    ASSERT_NE(incoming, nullptr) << c.total;
    EXPECT_EQ(Bytes(incoming.get(), incoming.get() + messageTotalSize(incoming.get())), message) << c.total;
  }
  EXPECT_TRUE(simulator.frameErrors().empty());
  EXPECT_EQ(transport->getPeerAddressString(), "127.0.0.1");
}

TEST_F(SimulatorRoundTrip, TheSimulatorRejectsWhatTheClientMustNotSend) {
  // A frame of the maximum plus one byte: the client refuses to send it at all.
  owner.maximum = 0x900000;
  MessageBuffer tooBig = toBuffer(simcodec::buildMessage(22, 0, payload(0x900000 - 32, true)));
  EXPECT_FALSE(transport->sendMsg(tooBig));
  EXPECT_TRUE(owner.error);
  EXPECT_FALSE(simulator.expectMessage(22, std::chrono::milliseconds(200)).has_value());
}

TEST_F(SimulatorRoundTrip, AnAbruptCloseEndsTheRead) {
  simulator.closeAbruptly();
  EXPECT_EQ(transport->readMsg(), nullptr);
}
