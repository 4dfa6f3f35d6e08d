// Which interface addresses get a multicast DNS socket, on synthetic interface lists; no
// socket is opened here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <wx/log.h>

#include "discovery/mdns/MdnsSockets.h"
#include "discovery/mdns/NetworkInterfaces.h"

namespace {

// Both flags are required. The cases below take one away or add one that rules the address out.
constexpr unsigned int kUsable = IFF_UP | IFF_MULTICAST;

// Builds a synthetic list entry. For families other than IPv4 and IPv6 the address text is ignored
// and the address bytes are not set from it, so there it serves merely as a label in failure
// messages.
InterfaceAddress entry(unsigned int flags, int family, const char* address) {
  InterfaceAddress result;
  result.flags = flags;
  result.address.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET) {
    inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&result.address)->sin_addr);
  } else if (family == AF_INET6) {
    inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&result.address)->sin6_addr);
  }
  return result;
}

class CapturedLog : public wxLog {
 public:
  // SetActiveTarget returns the target it replaces; the destructor puts that back, so this object
  // must not outlive its scope as the active target.
  CapturedLog() : previous(wxLog::SetActiveTarget(this)) {}
  ~CapturedLog() override { wxLog::SetActiveTarget(previous); }
  wxString text;

 protected:
  // Stores the bare message without level or time, so that the text can be compared exactly.
  void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override {
    text += message + "\n";
  }

 private:
  wxLog* previous;
};

}  // namespace

TEST(MdnsInterfaceFilter, OnlyUpMulticastNonLoopbackAddressesCarryMulticastDns) {
  struct Case {
    unsigned int flags;
    int family;
    const char* address;
    bool carries;
  };
  const Case cases[] = {
      {kUsable, AF_INET, "10.77.0.1", true},
      {kUsable | IFF_BROADCAST | IFF_RUNNING, AF_INET, "192.168.1.20", true},
      {kUsable, AF_INET6, "fe80::1", true},
      {kUsable, AF_INET6, "2001:db8::5", true},
      {IFF_UP, AF_INET, "10.77.0.1", false},
      {IFF_MULTICAST, AF_INET, "10.77.0.1", false},
      {kUsable | IFF_LOOPBACK, AF_INET, "10.77.0.1", false},
      {kUsable | IFF_POINTOPOINT, AF_INET, "10.77.0.1", false},
      {kUsable, AF_INET, "127.0.0.1", false},
      {kUsable, AF_INET, "127.0.0.2", true},
      {kUsable, AF_INET6, "::1", false},
      {kUsable, AF_INET6, "::ffff:127.0.0.1", false},
      {kUsable, AF_UNSPEC, "no address", false},
      {kUsable, AF_PACKET, "link layer", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkInterfaces::carriesMulticastDns(entry(c.flags, c.family, c.address)),
              c.carries)
        << c.address << " flags " << c.flags;
  }
}

TEST(MdnsInterfaceFilter, NoSocketWithoutAUsableAddressOrAReadableList) {
  // Filled with -1 so that a slot written by mistake shows up at the end.
  int sockets[4] = {-1, -1, -1, -1};
  CapturedLog log;
  const NetworkInterfaces unusable([](std::vector<InterfaceAddress>& list) {
    list = {entry(kUsable | IFF_LOOPBACK, AF_INET, "127.0.0.1"),
            entry(IFF_UP, AF_INET, "10.77.0.1"), entry(kUsable, AF_INET6, "::1")};
    return true;
  });
  // A list that was read but holds nothing usable gives 0 sockets silently; a failed read below
  // also gives 0 but logs a message. The log is the only way to tell them apart.
  EXPECT_EQ(open_client_sockets(sockets, 4, 0, unusable), 0);
  EXPECT_TRUE(log.text.empty());

  const NetworkInterfaces unreadable([](std::vector<InterfaceAddress>&) { return false; });
  EXPECT_EQ(open_client_sockets(sockets, 4, 0, unreadable), 0);
  EXPECT_EQ(log.text, "Unable to get interface addresses\n");
  EXPECT_EQ(sockets[0], -1);
}
