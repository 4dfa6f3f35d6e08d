// The multicast DNS responder against a plain UDP client that writes its queries by hand and
// compares the answers with bytes written from the record layouts. The tests run only in the
// network namespace of in_network_namespace.sh: the client sends out of rmxu0 (10.77.0.1), the
// responder mostly listens on the far end rmxu1 (10.77.0.2), where each query arrives once.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/mdnsresponder/MdnsResponder.h"

namespace {

using namespace std::chrono_literals;
using Datagram = std::vector<std::uint8_t>;

// Bound of every wait that is expected to succeed; generous for sanitizer builds.
constexpr auto kResponderPatience = 20s;

// One datagram as the socket delivered it. The destination is what lets a test tell a unicast
// answer from a multicast one, since both arrive at the same socket.
struct Received {
  Datagram bytes;
  std::string source;
  std::uint16_t sourcePort = 0;
  std::string destination;  // the address the datagram was sent to
};

// Turns a socket address into text without a name lookup. A link-local IPv6 address comes with its
// scope, as in fe80::2%rmxu1. On failure the result is empty and the port keeps its old value;
// pass null when the port is not wanted.
std::string numericHost(const sockaddr_storage& address, socklen_t length, std::uint16_t* port) {
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  if (port != nullptr) *port = static_cast<std::uint16_t>(std::stoul(service));
  return host;
}

// For options whose value is an int. Those that take a structure, such as the multicast interface
// below, call setsockopt themselves.
void setOption(int fd, int level, int name, int value) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
    throw std::system_error(errno, std::system_category(), "setsockopt");
  }
}

// A UDP socket that sends to the multicast DNS group out of rmxu0 and reads what comes back.
// On port 5353 it is a member of the group on rmxu0, as a client waiting for multicast answers.
class RawClient {
 public:
  // A local port of 0 lets the system choose one, as a one-shot asker does; 5353 makes the client
  // look like a full multicast DNS peer. A step checked here throws on failure, so the test stops
  // at its cause rather than at a missing answer.
  RawClient(int addressFamily, std::uint16_t localPort)
      : family(addressFamily), fd(::socket(addressFamily, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)) {
    if (!fd.valid()) throw std::system_error(errno, std::system_category(), "socket");
    // Both options have to be set before bind. The responder uses port 5353 on the same host, and
    // a client on 5353 has to share it.
    setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    setOption(fd.get(), SOL_SOCKET, SO_REUSEPORT, 1);
    const unsigned rmxu0 = if_nametoindex("rmxu0");
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      // Makes recvmsg deliver the destination address of each datagram, which receive() reads from
      // the control data.
      setOption(fd.get(), IPPROTO_IP, IP_PKTINFO, 1);
      ip_mreqn outgoing{};
      // Only the interface index is given. Without it the routing table would pick the interface
      // for multicast, and the query might not leave by rmxu0.
      outgoing.imr_ifindex = static_cast<int>(rmxu0);
      if (setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
        throw std::system_error(errno, std::system_category(), "IP_MULTICAST_IF");
      }
      auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
      ipv4.sin_family = AF_INET;
      ipv4.sin_port = htons(localPort);
      length = sizeof ipv4;
    } else {
      // Keeps this socket to IPv6, so that binding it to a port does not claim the same port for
      // IPv4 as well.
      setOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1);
      setOption(fd.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
      setOption(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(rmxu0));
      auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
      ipv6.sin6_family = AF_INET6;
      ipv6.sin6_port = htons(localPort);
      length = sizeof ipv6;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      throw std::system_error(errno, std::system_category(), "bind");
    }
    // An IPv4 client on a system-chosen port is answered by unicast and needs no membership.
    if (localPort != 0 && family == AF_INET) {
      ip_mreqn membership{};
      inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
      membership.imr_ifindex = static_cast<int>(rmxu0);
      if (setsockopt(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) !=
          0) {
        throw std::system_error(errno, std::system_category(), "IP_ADD_MEMBERSHIP");
      }
    }
    // Asks the system which port was bound, since it is unknown until now when localPort is 0.
    // Tests compare it with the source port that the responder recorded.
    socklen_t boundLength = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &boundLength);
    numericHost(address, boundLength, &boundPort);
  }

  std::uint16_t port() const { return boundPort; }

  bool sendToGroup(const Datagram& datagram) {
    sockaddr_storage group{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& ipv4 = reinterpret_cast<sockaddr_in&>(group);
      ipv4.sin_family = AF_INET;
      ipv4.sin_port = htons(5353);
      inet_pton(AF_INET, "224.0.0.251", &ipv4.sin_addr);
      length = sizeof ipv4;
    } else {
      auto& ipv6 = reinterpret_cast<sockaddr_in6&>(group);
      ipv6.sin6_family = AF_INET6;
      ipv6.sin6_port = htons(5353);
      inet_pton(AF_INET6, "ff02::fb", &ipv6.sin6_addr);
      // ff02::fb is valid on each link separately, so the address is complete only with the
      // interface it is meant for.
      ipv6.sin6_scope_id = if_nametoindex("rmxu0");
      length = sizeof ipv6;
    }
    return ::sendto(fd.get(), datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&group),
                    length) == static_cast<ssize_t>(datagram.size());
  }

  // The next datagram that is a response; the client's own queries come back to it too when
  // it is a member of the group.
  std::optional<Received> receiveResponse(std::chrono::milliseconds limit) {
    // The deadline is fixed once, so datagrams that are skipped do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      auto datagram = receive();
      // The top bit of the third byte marks a response in the DNS header: 0x84 in the expected
      // answers has it, 0x00 in the queries does not. The size check comes first because a
      // datagram may be shorter than that.
      if (datagram && datagram->bytes.size() >= 3 && (datagram->bytes[2] & 0x80) != 0) {
        return datagram;
      }
    }
  }

 private:
  // Takes one datagram with its sender and its destination. It never blocks; an empty result sends
  // receiveResponse back to polling.
  std::optional<Received> receive() {
    Received datagram;
    // Room for the largest UDP datagram, so nothing is cut off; the buffer shrinks to the real
    // size after the call.
    datagram.bytes.resize(65535);
    sockaddr_storage source{};
    iovec part{datagram.bytes.data(), datagram.bytes.size()};
    // The control data is walked as cmsghdr structures, so the buffer needs their alignment.
    alignas(cmsghdr) unsigned char control[256];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // poll may announce a datagram that the kernel then discards, for instance for a bad checksum.
    // A blocking call would then wait beyond the deadline.
    const ssize_t size = ::recvmsg(fd.get(), &message, MSG_DONTWAIT);
    if (size < 0) return std::nullopt;
    datagram.bytes.resize(static_cast<std::size_t>(size));
    datagram.source = numericHost(source, message.msg_namelen, &datagram.sourcePort);
    char text[INET6_ADDRSTRLEN] = {};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out because the payload of a control message need not be aligned for the
        // structure.
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        // ipi_addr is the destination from the packet's header, so it holds the group's address
        // for a multicast answer.
        datagram.destination = inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        datagram.destination = inet_ntop(AF_INET6, &info.ipi6_addr, text, sizeof text);
      }
    }
    return datagram;
  }

  int family;
  SimFd fd;
  std::uint16_t boundPort = 0;
};

// The hub behind kHub9Answer and kHub9HostAnswer. Changing a value here means changing those bytes
// too: port 18574, for example, stands there as 0x48 0x8E.
MdnsHub hub9() { return {"Hub 9", "hub-9", 18574, "ABC123", {"10.77.0.2"}, {"fe80::2"}}; }

// Listens on rmxu1 alone, so a query sent out of rmxu0 is recorded once. Tests alter the returned
// options before they build the responder.
MdnsResponderOptions onFarEnd(std::vector<MdnsHub> hubs) {
  MdnsResponderOptions options;
  options.hubs = std::move(hubs);
  options.interfaceName = "rmxu1";
  return options;
}

// The discovery question as the client sends it from a socket on a system-chosen port.
// clang-format off
const Datagram kDiscoveryQuery = {
    0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // id, 1 question
    7, '_', 'r', 'e', 'm', 'o', 'x', 'a', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
    0x00, 0x0C, 0x80, 0x01};  // PTR, IN with the unicast-response bit

// The answer for hub9() to kDiscoveryQuery; the numbers before the records are their offsets.
const Datagram kHub9Answer = {
    0x12, 0x34, 0x84, 0x00,  // the query's id; response, authoritative
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04,  // 1 question, 1 answer, 4 additional
    // 12: the question repeated; _remoxa._tcp.local at 12, _tcp.local at 20, local at 25
    7, '_', 'r', 'e', 'm', 'o', 'x', 'a', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
    0x00, 0x0C, 0x80, 0x01,
    // 36: PTR of ->12, IN, 10 s, 8 bytes: Hub 9 (at 48) ->12
    0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x08,
    5, 'H', 'u', 'b', ' ', '9', 0xC0, 0x0C,
    // 56: SRV of ->48, IN, 10 s, 14 bytes: priority 0, weight 0, port 18574, hub-9 (at 74) ->25
    0xC0, 0x30, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0E,
    0x00, 0x00, 0x00, 0x00, 0x48, 0x8E, 5, 'h', 'u', 'b', '-', '9', 0xC0, 0x19,
    // 82: TXT of ->48, IN, 10 s, 10 bytes: SN=ABC123
    0xC0, 0x30, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A,
    9, 'S', 'N', '=', 'A', 'B', 'C', '1', '2', '3',
    // 104: A of ->74, IN, 10 s: 10.77.0.2
    0xC0, 0x4A, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 10, 77, 0, 2,
    // 120: AAAA of ->74, IN, 10 s: fe80::2
    0xC0, 0x4A, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x10,
    0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
// The SRV record starts at 56. Its name pointer, type, class, lifetime and length take 12 bytes,
// priority and weight 4 more, which puts the port at 72.
constexpr std::size_t kHub9SrvPortAt = 72;
// From here to the end stand the A record, 16 bytes, and the AAAA record, 28 bytes. Tests that
// change addresses cut or erase from this offset.
constexpr std::size_t kHub9AddressesAt = 104;

// The questions of a ".local" resolution as the client sends them from port 5353: SRV, A, AAAA
// and PTR for the host, in capitals to show that names match without regard to case.
const Datagram kHostQuery = {
    0x00, 0x42, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // id, 4 questions
    5, 'H', 'U', 'B', '-', '9', 5, 'L', 'O', 'C', 'A', 'L', 0, 0x00, 0x21, 0x00, 0x01,
    0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01,   // A, the name compressed to ->12
    0xC0, 0x0C, 0x00, 0x1C, 0x00, 0x01,   // AAAA
    0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01};  // PTR

// The multicast answer for hub9() to kHostQuery: no questions, the A and AAAA records.
const Datagram kHub9HostAnswer = {
    0x00, 0x00, 0x84, 0x00,  // id 0; response, authoritative
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // 2 answers
    // 12: A of hub-9.local, IN with the cache-flush bit, 120 s: 10.77.0.2
    5, 'h', 'u', 'b', '-', '9', 5, 'l', 'o', 'c', 'a', 'l', 0,
    0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 10, 77, 0, 2,
    // 39: AAAA of ->12, IN with the cache-flush bit, 120 s: fe80::2
    0xC0, 0x0C, 0x00, 0x1C, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x10,
    0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
// clang-format on

class MdnsResponderTest : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so no socket is opened outside the
  // namespace. Only the presence of the variable counts, not its value.
  void SetUp() override {
    if (std::getenv("RMXU_PRIVATE_NET") == nullptr) {
      GTEST_SKIP() << "multicast is tried only in a network namespace of its own: run this test "
                      "under tests/support/in_network_namespace.sh";
    }
  }
};

}  // namespace

TEST_F(MdnsResponderTest, AnswersTheDiscoveryQueryByUnicastWithCompressedRecords) {
  // Built before the query is sent: a datagram that finds no listener is lost, and the client does
  // not repeat it.
  MdnsResponder responder(onFarEnd({hub9()}));
  EXPECT_EQ(responder.interfaces(), std::vector<std::string>{"rmxu1"});
  RawClient client(AF_INET, 0);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, kHub9Answer);
  EXPECT_EQ(answer->source, "10.77.0.1");  // the asker's own address on this host
  EXPECT_EQ(answer->sourcePort, 5353);
  EXPECT_EQ(answer->destination, "10.77.0.1") << "by unicast";

  // The responder keeps a record of each query it took, which lets the test check the asker's side
  // of the exchange as well as the answer.
  const auto query = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->id, 0x1234);
  EXPECT_EQ(query->flags, 0);
  ASSERT_EQ(query->questions.size(), 1u);
  EXPECT_EQ(query->questions[0].name(), "_remoxa._tcp.local");
  EXPECT_EQ(query->questions[0].type, 12);
  // 0x8001 is class 1, IN, with the top bit 0x8000 that asks for a unicast response. The class is
  // kept as it was received, and unicastResponse() reads the bit.
  EXPECT_EQ(query->questions[0].questionClass, 0x8001);
  EXPECT_TRUE(query->questions[0].unicastResponse());
  EXPECT_FALSE(query->malformed);
  EXPECT_EQ(query->bytes, kDiscoveryQuery);
  EXPECT_EQ(query->sourceAddress, "10.77.0.1");
  EXPECT_EQ(query->sourcePort, client.port());
  EXPECT_EQ(query->interfaceName, "rmxu1");
  // The arrival time must lie between the moment before sending and now; all three come from the
  // steady clock, so a change of the wall clock cannot upset this.
  EXPECT_GE(query->received, sent);
  EXPECT_LE(query->received, std::chrono::steady_clock::now());
  EXPECT_EQ(query->answersSent, 1u);
  EXPECT_TRUE(query->sendErrors.empty());
  EXPECT_EQ(responder.queries().size(), 1u);
}

// The query's bytes are the same as over IPv4 and so are the answer's, since the records do not
// depend on the address family that carried the question.
TEST_F(MdnsResponderTest, AnswersAnIpv6QueryToTheLinkLocalAsker) {
  MdnsResponder responder(onFarEnd({hub9()}));
  RawClient client(AF_INET6, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, kHub9Answer);
  EXPECT_EQ(answer->sourcePort, 5353);
  // rfind with position 0 tests for a prefix. Only the prefix is compared because the rest of the
  // interface's link-local address is not fixed.
  EXPECT_EQ(answer->source.rfind("fe80:", 0), 0u) << answer->source;
  EXPECT_EQ(answer->destination.rfind("fe80:", 0), 0u) << "by unicast: " << answer->destination;

  const auto query = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->sourcePort, client.port());
  EXPECT_EQ(query->sourceAddress.rfind("fe80:", 0), 0u) << query->sourceAddress;
  // The scope names the interface on which the query arrived, without which a link-local address
  // cannot be answered.
  EXPECT_NE(query->sourceAddress.find("%rmxu1"), std::string::npos) << query->sourceAddress;
  EXPECT_EQ(query->answersSent, 1u);
}

TEST_F(MdnsResponderTest, OnEveryInterfaceBothEndsOfThePairSeeTheQuery) {
  MdnsResponderOptions options = onFarEnd({hub9()});
  // An empty name selects all interfaces the responder can use, which are the two ends of the pair
  // here.
  options.interfaceName.clear();
  MdnsResponder responder(options);
  auto names = responder.interfaces();
  // Sorted because the order in which interfaces are listed is not part of the check.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"rmxu0", "rmxu1"}));
  RawClient client(AF_INET, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, kHub9Answer);
  // One query is recorded twice: it goes across to rmxu1 and is also looped back on rmxu0, where
  // it was sent. Either may come first, so the arrivals are sorted before the comparison.
  const auto first = responder.nextQuery(kResponderPatience);
  const auto second = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  std::vector<std::string> arrivals{first->interfaceName, second->interfaceName};
  std::sort(arrivals.begin(), arrivals.end());
  EXPECT_EQ(arrivals, (std::vector<std::string>{"rmxu0", "rmxu1"}));
}

TEST_F(MdnsResponderTest, AnswersHostQuestionsByMulticast) {
  MdnsResponder responder(onFarEnd({hub9()}));
  // Source port 5353 is what marks the asker as a multicast DNS peer. It joins the group to hear
  // the answer, and its own query, which then comes back to it too, is skipped by receiveResponse.
  RawClient client(AF_INET, 5353);
  ASSERT_TRUE(client.sendToGroup(kHostQuery));

  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, kHub9HostAnswer);
  // The group's address as destination proves multicast; the source is the far end's own address.
  EXPECT_EQ(answer->destination, "224.0.0.251");
  EXPECT_EQ(answer->source, "10.77.0.2");
  EXPECT_EQ(answer->sourcePort, 5353);

  const auto query = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(query.has_value());
  ASSERT_EQ(query->questions.size(), 4u);
  // The second question holds only a pointer to offset 12, so this shows that the pointer was
  // followed and that the asker's capitals were kept in the record.
  EXPECT_EQ(query->questions[1].name(), "HUB-9.LOCAL");
  EXPECT_EQ(query->questions[1].type, 1);
  EXPECT_FALSE(query->questions[1].unicastResponse());
  EXPECT_EQ(query->sourcePort, 5353);
  EXPECT_EQ(query->answersSent, 1u) << "one multicast answer, no unicast one";
}

TEST_F(MdnsResponderTest, AsAvahiAnswersOverIpv6WithoutARecordsAndOverIpv4Late) {
  MdnsResponderOptions options = onFarEnd({hub9()});
  options.noARecordsOverIpv6 = true;
  options.ipv4AnswerDelay = 200ms;
  MdnsResponder responder(options);
  // The AAAA record alone, at 12 where the A record was.
  Datagram aaaaOnly(kHub9HostAnswer.begin(), kHub9HostAnswer.begin() + 12);
  // Byte 7 is the low byte of the answer count, which is 2 in the copied header. The name has to
  // be written in full after it, because the A record that the AAAA record pointed into is gone.
  aaaaOnly[7] = 1;
  // clang-format off
  aaaaOnly.insert(aaaaOnly.end(), {
      5, 'h', 'u', 'b', '-', '9', 5, 'l', 'o', 'c', 'a', 'l', 0,
      0x00, 0x1C, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x10});
  // clang-format on
  aaaaOnly.insert(aaaaOnly.end(), kHub9HostAnswer.end() - 16, kHub9HostAnswer.end());

  // Each pass closes its client before the next one opens, so the IPv4 client starts with nothing
  // left over. The IPv6 answer must lack the A record; the IPv4 answer must have both records and
  // come late.
  for (const int family : {AF_INET6, AF_INET}) {
    RawClient client(family, 5353);
    ASSERT_TRUE(client.sendToGroup(kHostQuery));
    const auto answer = client.receiveResponse(kResponderPatience);
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(answer.has_value()) << family;
    EXPECT_EQ(answer->bytes, family == AF_INET ? kHub9HostAnswer : aaaaOnly) << family;
    const auto query = responder.nextQuery(kResponderPatience);
    ASSERT_TRUE(query.has_value()) << family;
    EXPECT_EQ(query->family, family);
    EXPECT_EQ(query->answersSent, 1u) << family;
    if (family == AF_INET) {
      // Measured from the arrival that the responder recorded to the moment the client had the
      // answer. Only the lower limit is checked, since a slow machine may add to it.
      EXPECT_GE(answered - query->received, 200ms);
    }
  }
}

TEST_F(MdnsResponderTest, WrongIdAnswersWithTheNextId) {
  MdnsResponderOptions options = onFarEnd({hub9()});
  options.wrongId = true;
  MdnsResponder responder(options);
  RawClient client(AF_INET, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  Datagram expected = kHub9Answer;
  // The query's id is 0x1234, so the next one is 0x1235 and only its low byte changes; everything
  // after the id must stay as in a correct answer.
  expected[1] = 0x35;
  EXPECT_EQ(answer->bytes, expected);
}

TEST_F(MdnsResponderTest, NoAnswerRecordsQueriesAndSendsNothing) {
  MdnsResponderOptions options = onFarEnd({hub9()});
  options.noAnswer = true;
  MdnsResponder responder(options);
  RawClient discovery(AF_INET, 0);
  RawClient resolver(AF_INET, 5353);
  ASSERT_TRUE(discovery.sendToGroup(kDiscoveryQuery));
  // Waiting for the first record before the second query goes out fixes the order of the two. The
  // records' answersSent is what shows the silence, so the test does not have to wait for an
  // answer that never comes.
  const auto first = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(resolver.sendToGroup(kHostQuery));
  const auto second = responder.nextQuery(kResponderPatience);

  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->id, 0x1234);
  EXPECT_EQ(first->answersSent, 0u);
  EXPECT_EQ(second->id, 0x42);
  EXPECT_EQ(second->answersSent, 0u);
  EXPECT_TRUE(first->sendErrors.empty());
  EXPECT_TRUE(second->sendErrors.empty());
}

// The PTR records of both hubs come first as answers, then SRV, TXT and A for one hub after the
// other. Neither hub has an IPv6 address, so there are three additional records each, six in all.
TEST_F(MdnsResponderTest, SeveralHubsInOneDatagram) {
  MdnsHub first{"Hub 9", "hub-9", 18574, "ABC123", {"10.77.0.2"}, {}};
  MdnsHub second{"Hub 10", "hub-10", 18575, "DEF456", {"10.77.0.3"}, {}};
  MdnsResponderOptions options = onFarEnd({first, second});
  // Zero sets no limit, so all hubs share one datagram; the default is one datagram per hub, as
  // the next test shows.
  options.hubsPerDatagram = 0;
  MdnsResponder responder(options);
  RawClient client(AF_INET, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  // clang-format off
  const Datagram expected = {
      0x12, 0x34, 0x84, 0x00,
      0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x06,  // 1 question, 2 answers, 6 additional
      // 12: the question repeated
      7, '_', 'r', 'e', 'm', 'o', 'x', 'a', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
      0x00, 0x0C, 0x80, 0x01,
      // 36: PTR of ->12: Hub 9 (at 48) ->12
      0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x08,
      5, 'H', 'u', 'b', ' ', '9', 0xC0, 0x0C,
      // 56: PTR of ->12: Hub 10 (at 68) ->12
      0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x09,
      6, 'H', 'u', 'b', ' ', '1', '0', 0xC0, 0x0C,
      // 77: SRV of ->48: 0, 0, port 18574, hub-9 (at 95) ->25
      0xC0, 0x30, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0E,
      0x00, 0x00, 0x00, 0x00, 0x48, 0x8E, 5, 'h', 'u', 'b', '-', '9', 0xC0, 0x19,
      // 103: TXT of ->48: SN=ABC123
      0xC0, 0x30, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A,
      9, 'S', 'N', '=', 'A', 'B', 'C', '1', '2', '3',
      // 125: A of ->95: 10.77.0.2
      0xC0, 0x5F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 10, 77, 0, 2,
      // 141: SRV of ->68: 0, 0, port 18575, hub-10 (at 159) ->25
      0xC0, 0x44, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0F,
      0x00, 0x00, 0x00, 0x00, 0x48, 0x8F, 6, 'h', 'u', 'b', '-', '1', '0', 0xC0, 0x19,
      // 168: TXT of ->68: SN=DEF456
      0xC0, 0x44, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A,
      9, 'S', 'N', '=', 'D', 'E', 'F', '4', '5', '6',
      // 190: A of ->159: 10.77.0.3
      0xC0, 0x9F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 10, 77, 0, 3};
  // clang-format on
  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, expected);
  const auto query = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->answersSent, 1u);
}

TEST_F(MdnsResponderTest, SeveralHubsGoInOneDatagramEachUnlessAsked) {
  MdnsHub second = hub9();
  // The new name is as long as the old one, so every offset and name pointer in the expected
  // answer still holds.
  second.instanceName = "Hub 8";
  MdnsResponder responder(onFarEnd({hub9(), second}));
  RawClient client(AF_INET, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  // The second answer differs from the first only in the instance name's last letter.
  Datagram forSecond = kHub9Answer;
  // The instance name's length byte is at 48 and its five letters at 49 to 53, which makes 53 the
  // digit.
  forSecond[53] = '8';
  std::vector<Datagram> answers;
  for (int i = 0; i < 2; ++i) {
    const auto answer = client.receiveResponse(kResponderPatience);
    ASSERT_TRUE(answer.has_value());
    answers.push_back(answer->bytes);
  }
  // The two datagrams may arrive in either order, so both lists are sorted before they are
  // compared.
  std::sort(answers.begin(), answers.end());
  std::vector<Datagram> expected{kHub9Answer, forSecond};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
  const auto query = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->answersSent, 2u);
}

TEST_F(MdnsResponderTest, AnswerVariantsChangeOnlyTheirRecords) {
  // One option to switch on and the bytes that must result. The expected bytes are derived from
  // kHub9Answer, so a side effect on another record fails the comparison.
  struct Case {
    const char* name;
    std::function<void(MdnsResponderOptions&)> knob;
    std::function<Datagram()> expected;
  };
  const std::vector<Case> cases = {
      {"SRV port zero", [](MdnsResponderOptions& o) { o.srvPortZero = true; },
       [] {
         Datagram expected = kHub9Answer;
         // Both bytes of the port are cleared; priority, weight and host name in the same record
         // stay.
         expected[kHub9SrvPortAt] = 0;
         expected[kHub9SrvPortAt + 1] = 0;
         return expected;
       }},
      {"internal addresses only", [](MdnsResponderOptions& o) { o.internalAddressesOnly = true; },
       [] {
         // The A and AAAA records give way to two A records. The additional records remain four,
         // SRV, TXT and two addresses, so the count in the header needs no change.
         Datagram expected(kHub9Answer.begin(), kHub9Answer.begin() + kHub9AddressesAt);
         // clang-format off
         const Datagram internal = {
             0xC0, 0x4A, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 169, 254, 100, 100,
             0xC0, 0x4A, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 192, 168, 210, 1};
         // clang-format on
         expected.insert(expected.end(), internal.begin(), internal.end());
         return expected;
       }},
      {"IPv6 only", [](MdnsResponderOptions& o) { o.ipv6Only = true; },
       [] {
         Datagram expected = kHub9Answer;
         expected[11] = 3;  // additional records: SRV, TXT, AAAA
         const auto aRecord = expected.begin() + kHub9AddressesAt;
         // Removes the 16 bytes of the A record, and the AAAA record moves up from 120 to 104. Its
         // name pointer stays right because it refers to offset 74, before the cut.
         expected.erase(aRecord, aRecord + 16);
         return expected;
       }},
  };
  for (const Case& c : cases) {
    MdnsResponderOptions options = onFarEnd({hub9()});
    c.knob(options);
    // A fresh responder and client for each case, both gone at the end of the pass, so that no
    // answer from one case can reach the next.
    MdnsResponder responder(options);
    RawClient client(AF_INET, 0);
    ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery)) << c.name;
    const auto answer = client.receiveResponse(kResponderPatience);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->bytes, c.expected()) << c.name;
  }
}

TEST_F(MdnsResponderTest, MalformedAnswerGoesOutWithTheQueryId) {
  // No hub is needed, as the given bytes are sent in place of an answer.
  MdnsResponderOptions options = onFarEnd({});
  options.malformedAnswer = {0xFF, 0xFF, 0xC0, 0x0C, 0x3F};
  MdnsResponder responder(options);
  RawClient client(AF_INET, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  // The first two bytes, 0xFF 0xFF, are replaced by the query's id and the rest goes out as given.
  // The third byte, 0xC0, has the response bit set, without which receiveResponse would skip the
  // datagram.
  EXPECT_EQ(answer->bytes, (Datagram{0x12, 0x34, 0xC0, 0x0C, 0x3F}));
}

TEST_F(MdnsResponderTest, FloodSendsEveryAnswerAsOftenAsAsked) {
  MdnsResponderOptions options = onFarEnd({hub9()});
  options.answersPerQuery = 5;
  MdnsResponder responder(options);
  RawClient client(AF_INET, 0);
  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));

  for (int i = 0; i < 5; ++i) {
    const auto answer = client.receiveResponse(kResponderPatience);
    ASSERT_TRUE(answer.has_value()) << "answer " << i;
    EXPECT_EQ(answer->bytes, kHub9Answer);
  }
  const auto query = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(query.has_value());
  // Each copy counts as an answer: one hub repeated five times makes five.
  EXPECT_EQ(query->answersSent, 5u);
}

// The question's name is the pointer 0xC0 0x0C, which stands at offset 12 and points to offset 12.
// A reader that followed it without a limit would never come to an end.
TEST_F(MdnsResponderTest, MalformedQueryIsRecordedAndTheNextOneAnswered) {
  MdnsResponder responder(onFarEnd({hub9()}));
  RawClient client(AF_INET, 0);
  // A question name that is a pointer to itself, then a good question after it.
  const Datagram loop = {0x56, 0x78, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01};
  ASSERT_TRUE(client.sendToGroup(loop));
  // Waiting for this record before the good query goes out shows that the responder got past the
  // bad one.
  const auto malformed = responder.nextQuery(kResponderPatience);
  ASSERT_TRUE(malformed.has_value());
  // The id comes from the header and is recorded although no question could be read.
  EXPECT_EQ(malformed->id, 0x5678);
  EXPECT_TRUE(malformed->malformed);
  EXPECT_TRUE(malformed->questions.empty());
  EXPECT_EQ(malformed->answersSent, 0u);

  ASSERT_TRUE(client.sendToGroup(kDiscoveryQuery));
  const auto answer = client.receiveResponse(kResponderPatience);
  ASSERT_TRUE(answer.has_value());
  // The bad query drew no answer, so this one, with id 0x1234, belongs to the discovery query.
  EXPECT_EQ(answer->bytes, kHub9Answer);
}

TEST_F(MdnsResponderTest, RefusesOptionsItCannotServe) {
  MdnsResponderOptions flood = onFarEnd({hub9()});
  // One above the largest allowed count, and below it zero, one under the smallest. The refusal
  // comes from the constructor, so no responder with such options ever exists.
  flood.answersPerQuery = MdnsResponderOptions::kMaxAnswersPerQuery + 1;
  // The braces matter: MdnsResponder(flood) as a statement would declare a new variable called
  // flood instead of passing the options.
  EXPECT_THROW(MdnsResponder{flood}, std::invalid_argument);
  flood.answersPerQuery = 0;
  EXPECT_THROW(MdnsResponder{flood}, std::invalid_argument);

  MdnsHub dotted = hub9();
  // A dot separates labels in a DNS name, so this would be two labels where the host name has to
  // be one.
  dotted.hostName = "hub.9";
  EXPECT_THROW(MdnsResponder{onFarEnd({dotted})}, std::invalid_argument);
  MdnsHub badAddress = hub9();
  // 300 does not fit into one part of an IPv4 address, which ends at 255.
  badAddress.ipv4Addresses = {"10.77.0.300"};
  EXPECT_THROW(MdnsResponder{onFarEnd({badAddress})}, std::invalid_argument);
  MdnsHub swapped = hub9();
  // A valid IPv4 address, but in the list of IPv6 addresses.
  swapped.ipv6Addresses = {"10.77.0.2"};
  EXPECT_THROW(MdnsResponder{onFarEnd({swapped})}, std::invalid_argument);

  MdnsResponderOptions elsewhere = onFarEnd({hub9()});
  elsewhere.interfaceName = "rmxu9";
  EXPECT_THROW(MdnsResponder{elsewhere}, std::invalid_argument);
}
