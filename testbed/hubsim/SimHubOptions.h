#pragma once
// How the simulated hub behaves towards a client that logs in: what it answers, when, and
// which groups and devices it offers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "testbed/hubsim/SimDeviceInfo.h"
#include "testbed/hubsim/SimGroupInfo.h"
#include "testbed/hubsim/SimLoginAck.h"
#include "testbed/hubsim/SimUsbKnobs.h"

struct SimHubOptions {
  // When the login acknowledgement leaves. A client sends its login and at once its first
  // ping, so a hub may answer the login before or after it has seen or answered that ping,
  // and a client must cope with every one of these orders.
  enum class LoginAckTiming { AfterLogin, AfterFirstPing, AfterFirstPingAnswer, Never };

  struct Group {
    SimGroupInfo info;  // as the hub reports the group while no client uses it
    std::int32_t bindResult = 1;
    std::int32_t unbindResult = 0;
  };
  struct Device {
    SimDeviceInfo info;  // as the hub reports the device while no client uses it
    std::int32_t bindResult = 1;
    std::int32_t unbindResult = 0;
    // Set: a simulated USB device (SimUsbDevice) sits at this address, whose descriptors the
    // bind acknowledgement carries and which answers the client's transfer requests once
    // bound. Unset: the bind acknowledgement carries a minimal descriptor set and transfer
    // requests go unanswered. Set, the device information announces the simulated device's
    // counts of configurations and interfaces instead of the ones in `info`.
    std::optional<SimUsbKnobs> usb;
  };

  SimLoginAck loginAck;
  // Replaces loginAck.uuid with a new random identifier for every connection, as hubs do.
  bool newUuidPerConnection = true;
  LoginAckTiming loginAckTiming = LoginAckTiming::AfterFirstPing;

  bool answerServerPings = true;
  std::chrono::milliseconds serverPingAnswerDelay{0};
  // From the client's MSG_LOGIN_DONE on; zero: the hub never pings.
  std::chrono::milliseconds clientPingPeriod{0};

  // Announced in this order, groups first, once the client has finished its login.
  std::vector<Group> groups;
  std::vector<Device> devices;
  std::int32_t powerPortResult = 0;
};
