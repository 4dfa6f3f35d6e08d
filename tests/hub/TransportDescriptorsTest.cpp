// The descriptors of a hub transport stay out of any program the manager starts: a
// transport is made for every multicast answer, and an inherited one would keep the
// hub's stream or the transport's wake-up alive behind the manager's back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "StubTransportOwner.h"
#include "hub/TCPTransport.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"

namespace {

// Without the listing's own descriptor, which is closed again when the listing ends.
std::set<int> openDescriptors() {
  std::set<int> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    listed.insert(std::stoi(entry.path().filename().string()));
  }
  std::set<int> open;
  for (const int descriptor : listed) {
    if (fcntl(descriptor, F_GETFD) >= 0) open.insert(descriptor);
  }
  return open;
}

std::string describe(int descriptor) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
  return std::to_string(descriptor) + " (" + target.string() + ")";
}

}  // namespace

TEST(TransportDescriptors, EveryDescriptorOfAConnectedTransportIsClosedOnExec) {
  TempDir config;
  StandaloneApplication app(config.path());
  StubTransportOwner owner;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const std::set<int> before = openDescriptors();
  {
    TCPTransport transport(-1, &app, "127.0.0.1", ntohs(address.sin_port), false);
    transport.setOwner(&owner);
    ASSERT_EQ(transport.connect(), "");
    int checked = 0;
    for (const int descriptor : openDescriptors()) {
      if (before.count(descriptor)) continue;
      EXPECT_TRUE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << describe(descriptor);
      ++checked;
    }
    EXPECT_GE(checked, 2) << "the wake-up and the stream";
  }
  close(listener);
}
