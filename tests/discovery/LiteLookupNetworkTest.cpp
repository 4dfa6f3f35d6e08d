// Discovery and ".local." resolution against the test responder on a private network.
// These tests open multicast sockets: they run only inside the network namespace of
// tests/support/in_network_namespace.sh, which sets RMXU_PRIVATE_NET.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "discovery/LiteLookupService.h"
#include "discovery/mdns/LiteLookupSettings.h"
#include "hub/AddressResolution.h"
#include "hub/TCPTransport.h"
#include "testbed/hubsim/SimFd.h"
#include "testbed/mdnsresponder/MdnsResponder.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/support/EventLoop.h"

namespace {

constexpr double kBoundSeconds = 30;
constexpr std::chrono::milliseconds kQueryBound{30000};

struct FoundHub {
  wxString host;
  std::int32_t port;
  bool secure;
  wxString address;
};

MdnsHub hub(const std::string& serial, const std::string& host) {
  MdnsHub announced;
  announced.instanceName = "Hub " + serial;
  announced.hostName = host;
  announced.serial = serial;
  announced.ipv4Addresses = {"10.77.0.2"};
  announced.ipv6Addresses = {"fd00::2"};
  return announced;
}

MdnsResponderOptions announcing(std::vector<MdnsHub> hubs) {
  MdnsResponderOptions options;
  options.hubs = std::move(hubs);
  return options;
}

// The link-local IPv6 address of the interface, with its interface as scope; AF_UNSPEC when
// it has none.
sockaddr_in6 linkLocalAddressOf(const char* interfaceName) {
  sockaddr_in6 found{};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6 ||
        std::string(entry->ifa_name) != interfaceName)
      continue;
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) found = *address;
  }
  freeifaddrs(list);
  return found;
}

std::string numericText(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET6, &address, text, sizeof text) ? text : "";
}

class LiteLookupNetwork : public testing::Test {
 protected:
  static void SetUpTestSuite() { setLanguage("EN-US"); }
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_NET"))
      GTEST_SKIP() << "needs the network namespace of in_network_namespace.sh";
    deliverQueuedEvents();
    bindings.bind(EVT_HUB_FOUND, &LiteLookupNetwork::onHubFound, this);
    bindings.bind(EVT_LOOKUP_STATUS_TEXT, &LiteLookupNetwork::onStatusText, this);
    // The most cycles, so that the answers are read before a pass ends however many
    // datagrams cut its cycles short, and short cycles, so that a pass still ends soon.
    app.configWriteInt("/General/BonjourLookupTimeout", 30, true);
    settings.cycle = std::chrono::milliseconds(30);
    settings.resolveStep = std::chrono::seconds(1);
  }
  void TearDown() override {
    if (service) service->unbindEvents();
    service.reset();
    setLocalNameResolver(nullptr);
  }
  void onHubFound(wxThreadEvent& event) {
    const auto found = takePayload<EVT_HUB_FOUND>(event);
    if (!found || found->passEnded) return;
    const auto& transport = found->transport;
    hubs.push_back(
        {transport->getHost(), transport->getPort(), transport->isSecure(), found->hubAddress});
  }
  void onStatusText(wxThreadEvent& event) { statusTexts.push_back(event.GetString()); }

  void answerWith(MdnsResponderOptions options) {
    options.interfaceName = "rmxu1";
    responder = std::make_unique<MdnsResponder>(options);
  }
  // Runs one whole pass; the empty status text that only a first pass posts marks its end.
  void runFirstPass() {
    settings.firstSearch = true;
    statusTexts.clear();
    service =
        std::make_unique<LiteLookupService>(&app, "Bonjour SSL", "Bonjour SSL", "_remoxa._tcp");
    ASSERT_TRUE(deliverEventsUntil([this] { return statusTexts.size() == 2; }, kBoundSeconds));
  }
  std::set<wxString> reportedAddresses() const {
    std::set<wxString> texts;
    for (const FoundHub& found : hubs) texts.insert(found.address);
    return texts;
  }

  LiteLookupSettings& settings = liteLookupSettings();
  TempDir dir;
  StandaloneApplication app{dir.path()};
  EventBindings bindings;
  std::unique_ptr<MdnsResponder> responder;
  std::unique_ptr<LiteLookupService> service;
  std::vector<FoundHub> hubs;
  std::vector<wxString> statusTexts;
};

}  // namespace

TEST_F(LiteLookupNetwork, ReportsTheHubWithItsSerialOverTls) {
  answerWith(announcing({hub("ABC123", "hub-9")}));
  runFirstPass();
  EXPECT_EQ(statusTexts[0], "(Please wait, searching for hubs...)");
  EXPECT_EQ(statusTexts[1], "");
  ASSERT_FALSE(hubs.empty());
  for (const FoundHub& found : hubs) {
    EXPECT_EQ(found.host, "hub-9.local.");
    EXPECT_EQ(found.port, 18574);
    EXPECT_TRUE(found.secure);
    EXPECT_EQ(found.address, "ABC123:18574");
  }
  const auto query = responder->nextQuery(kQueryBound);
  ASSERT_TRUE(query);
  ASSERT_EQ(query->questions.size(), 1u);
  EXPECT_EQ(query->questions[0].name(), "_remoxa._tcp.local");
  EXPECT_EQ(query->questions[0].type, 12);
  EXPECT_EQ(query->questions[0].questionClass, 0x8001);

  // Later passes post no status texts.
  service->settingsChanged();
  service->stop();
  deliverQueuedEvents();
  EXPECT_EQ(statusTexts.size(), 2u);
}

TEST_F(LiteLookupNetwork, IgnoredAnswersReportNothing) {
  struct Variant {
    const char* what;
    bool wrongId, internalOnly, ipv6Only, portZero;
    const char* key;
    bool value;     // the setting under which the answer is ignored
    bool reported;  // whether it is reported with the setting flipped
  };
  const Variant variants[] = {
      {"wrong id", true, false, false, false, "/General/UseAllHubAddresses", false, false},
      {"internal addresses only", false, true, false, false, "/General/UseAllHubAddresses", false,
       true},
      {"IPv6 only", false, false, true, false, "/General/BonjourIPv6", false, true},
      {"SRV port 0", false, false, false, true, "/General/UseAllHubAddresses", false, false},
  };
  for (const Variant& variant : variants) {
    for (bool flipped : {false, true}) {
      MdnsResponderOptions options = announcing({hub("NEG1", "hub-neg")});
      options.wrongId = variant.wrongId;
      options.internalAddressesOnly = variant.internalOnly;
      options.ipv6Only = variant.ipv6Only;
      options.srvPortZero = variant.portZero;
      answerWith(options);
      app.configWriteBool("/General/UseAllHubAddresses", false);
      app.configWriteBool("/General/BonjourIPv6", true);
      app.configWriteBool(variant.key, flipped ? !variant.value : variant.value);
      hubs.clear();
      runFirstPass();
      ASSERT_TRUE(responder->nextQuery(kQueryBound)) << variant.what;
      EXPECT_EQ(!hubs.empty(), flipped && variant.reported)
          << variant.what << (flipped ? " flipped" : "");
      service->unbindEvents();
      service.reset();
    }
  }
}

TEST_F(LiteLookupNetwork, EveryHubOfOneDatagramIsReported) {
  MdnsResponderOptions options =
      announcing({hub("AAA", "hub-a"), hub("BBB", "hub-b"), hub("CCC", "hub-c")});
  options.hubsPerDatagram = 0;
  answerWith(options);
  runFirstPass();
  EXPECT_EQ(reportedAddresses(), (std::set<wxString>{"AAA:18574", "BBB:18574", "CCC:18574"}));
}

TEST_F(LiteLookupNetwork, AFloodIsBoundedAndAStopEndsThePass) {
  MdnsResponderOptions options;
  for (int index = 0; index < 40; ++index)
    options.hubs.push_back(hub("F" + std::to_string(index), "hub-f" + std::to_string(index)));
  // A cycle of the pass may read a single datagram when the responder is slowed by a busy
  // machine: five hubs a datagram take the pass past the bound within its cycles all the same.
  options.hubsPerDatagram = 5;
  options.answersPerQuery = 250;
  answerWith(options);
  runFirstPass();
  EXPECT_FALSE(hubs.empty());
  EXPECT_EQ(reportedAddresses().size(), 32u);

  // A stop while datagrams keep coming returns once the pass has ended.
  settings.cycle = std::chrono::milliseconds(1000);
  hubs.clear();
  service->settingsChanged();
  ASSERT_TRUE(deliverEventsUntil([this] { return !hubs.empty(); }, kBoundSeconds));
  service->stop();
  deliverQueuedEvents();
  const std::size_t afterStop = hubs.size();
  deliverQueuedEvents();
  EXPECT_EQ(hubs.size(), afterStop);
}

TEST_F(LiteLookupNetwork, LocalNamesResolveThroughTheResponder) {
  app.configWriteBool("/General/AutoFind", false);
  answerWith(announcing({hub("RES1", "hub-9")}));
  service = std::make_unique<LiteLookupService>(&app, "Bonjour SSL", "Bonjour SSL", "_remoxa._tcp");
  const Resolution resolved = resolveHubAddress("Hub-9.local.", "18574", false);
  EXPECT_TRUE(resolved.error.empty());
  std::set<wxString> addresses;
  for (const ResolvedAddress& entry : resolved.addresses) {
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&entry.address)->sin_port), 18574);
    addresses.insert(numericAddress(entry.address));
  }
  EXPECT_EQ(addresses.count("10.77.0.2"), 1u);
  const auto query = responder->nextQuery(kQueryBound);
  ASSERT_TRUE(query);
  ASSERT_EQ(query->questions.size(), 4u);
  EXPECT_EQ(query->questions[0].type, 33);
  EXPECT_EQ(query->questions[1].type, 1);
  EXPECT_EQ(query->questions[2].type, 28);
  EXPECT_EQ(query->questions[3].type, 12);
  EXPECT_EQ(query->questions[0].questionClass, 1);

  settings.resolveStep = std::chrono::milliseconds(20);
  EXPECT_TRUE(resolveHubAddress("nobody.local.", "18574", false).addresses.empty());
  EXPECT_TRUE(hubs.empty());  // AutoFind off: no pass ran
}

// Avahi's default answers: over IPv6 the AAAA record alone, over IPv4 the A and AAAA records,
// here the IPv4 ones well after the IPv6 one. Both addresses are resolved, the link-local one
// scoped to an interface it can be reached through.
TEST_F(LiteLookupNetwork, AnswersSplitByAddressFamilyAllResolveWithTheLinkLocalScope) {
  app.configWriteBool("/General/AutoFind", false);
  sockaddr_in6 hubAddress = linkLocalAddressOf("rmxu1");
  ASSERT_EQ(hubAddress.sin6_family, AF_INET6);
  const SimFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&hubAddress), sizeof hubAddress),
            0);
  ASSERT_EQ(listen(listener.get(), 4), 0);
  socklen_t length = sizeof hubAddress;
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&hubAddress), &length), 0);
  const std::string linkLocal = numericText(hubAddress.sin6_addr);

  MdnsHub announced = hub("LL1", "hub-ll");
  announced.ipv6Addresses = {linkLocal};
  MdnsResponderOptions options = announcing({announced});
  options.noARecordsOverIpv6 = true;
  options.ipv4AnswerDelay = std::chrono::milliseconds(300);
  answerWith(options);
  // Whole seconds of waiting leave the later answers room on a busy machine.
  settings.resolveStep = std::chrono::seconds(5);
  service = std::make_unique<LiteLookupService>(&app, "Bonjour SSL", "Bonjour SSL", "_remoxa._tcp");
  const Resolution resolved =
      resolveHubAddress("hub-ll.local.", std::to_string(ntohs(hubAddress.sin6_port)), false);
  EXPECT_TRUE(resolved.error.empty());

  std::set<std::string> texts;
  const std::set<unsigned> interfaces = {if_nametoindex("rmxu0"), if_nametoindex("rmxu1")};
  for (const ResolvedAddress& entry : resolved.addresses) {
    texts.insert(std::string(numericAddress(entry.address).utf8_str()));
    if (entry.family != AF_INET6) continue;
    const auto* ip6 = reinterpret_cast<const sockaddr_in6*>(&entry.address);
    EXPECT_EQ(interfaces.count(ip6->sin6_scope_id), 1u) << "scope " << ip6->sin6_scope_id;
    const SimFd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(ip6), entry.length), 0)
        << std::strerror(errno);
  }
  EXPECT_EQ(texts, (std::set<std::string>{"10.77.0.2", linkLocal}));
}
