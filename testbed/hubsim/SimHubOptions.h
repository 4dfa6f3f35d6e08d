#pragma once
// How the simulated hub behaves towards a client that logs in: what it answers, when, and
// which groups and devices it offers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

  // The answers to bind requests, one per request in order, the last one answering every
  // later request: {-6, 1} defers the first bind and grants the next. The count runs from the
  // simulator's start across connections, as a hub's own state does. Empty grants every bind.
  using BindResults = std::vector<std::int32_t>;

  struct Group {
    // As the hub reports the group while the current client does not use it, until the
    // simulator is told that the group has become free.
    SimGroupInfo info;
    BindResults bindResults{1};
    std::int32_t unbindResult = 0;
  };
  struct Device {
    SimDeviceInfo info;  // as for Group::info
    BindResults bindResults{1};
    std::int32_t unbindResult = 0;
    // Set: every bind on a connection is refused with -7 until the client has sent the
    // digest of this password (UTF-8) for the device. The hub answers each digest for the
    // device with a bind acknowledgement: a wrong one with -7 and locks the device again, the
    // right one as it answers a bind request, so with the next of bindResults.
    std::optional<std::string> password;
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

  // Sent once the client has finished its login, after the reports: this many short server
  // texts ("Hub text 1 of N" and on), then, when not zero, one server text of this many bytes
  // (its first line "Large hub text of B bytes", then lines of digits; with
  // largeServerTextOneLine all of it one line, a blank for each line break), then for each address
  // a bind acknowledgement that asks for the device's password, although the client sent no
  // bind request: what a hostile hub on the network may send.
  std::size_t serverTexts = 0;
  std::size_t largeServerTextBytes = 0;
  bool largeServerTextOneLine = false;
  std::vector<std::uint32_t> unaskedPasswordRequests;
  // Sent after those, for each address: a request that the client use the device
  // (MSG_USE_DEVICE_REQUEST), as a hub asks a client to take up a device.
  std::vector<std::uint32_t> useRequests;
  // Sent after those, in this order: `count` messages of one kind, as fast as the link takes
  // them. Unbind errors name the first device or group; records go round the hub's devices or
  // groups, each with the nickname "Device flood <n>" or "Group flood <n>" (n counting up from
  // 1), so that the last record of each names its newest state. New device records each
  // report a device never reported before, free, in the hub's first group, at address
  // kFirstNewDevice + n - 1, with the nickname "New device <n>".
  struct Flood {
    enum class Kind { DeviceUnbindErrors, GroupUnbindErrors, DeviceRecords, GroupRecords, NewDeviceRecords };
    static constexpr std::uint32_t kFirstNewDevice = 1000000;
    Kind kind;
    std::size_t count;
  };
  std::vector<Flood> floods;
  // Every "password required" answer to a client's bind or password is sent this many times
  // more, `passwordAnswerRepeatPeriod` apart: one request, many answers.
  std::size_t passwordAnswerRepeats = 0;
  std::chrono::milliseconds passwordAnswerRepeatPeriod{50};
};
