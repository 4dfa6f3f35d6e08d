#pragma once
// The behaviour of a hub towards the client that logs into it: the login, the keep-alive both
// ways, and the answers to the client's requests. It neither touches a socket nor keeps time:
// its owner hands it what arrives, with the time, and sends what falls due.
//
// Not thread-safe: the owner serialises every call.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testbed/hubsim/SimHubOptions.h"
#include "testbed/hubsim/SimHubReport.h"
#include "testbed/hubsim/SimIdentifiers.h"
#include "testbed/hubsim/SimMessage.h"
#include "testbed/hubsim/SimUsbDevice.h"
#include "testbed/hubsim/SimUsbKnobs.h"

class SimHub {
 public:
  using Clock = std::chrono::steady_clock;
  struct Outgoing {
    std::uint64_t connection;  // for this connection only
    std::vector<std::uint8_t> message;
  };

  explicit SimHub(SimHubOptions options);

  // A new client, seen at `peer`: its session starts from nothing, and whatever the last
  // client used is free again.
  void connected(std::uint64_t connection, const SimIpv4& peer);
  // Nothing more goes to the current client.
  void disconnected();
  // Every message of the current client, in arrival order.
  void received(const SimMessage& message, Clock::time_point now);
  void answerServerPings(bool answer) { answeringPings = answer; }
  // A report on an interrupt IN endpoint of the simulated USB device at the address (endpoint
  // 0: its current configuration's). False when no such device is bound by the client.
  bool triggerInterrupt(std::uint32_t address, std::uint8_t endpoint,
                        const std::vector<std::uint8_t>& report, Clock::time_point now);
  // False when no simulated USB device sits at the address.
  bool setUsbKnobs(std::uint32_t address, const SimUsbKnobs& knobs, Clock::time_point now);
  // Whoever else held the device or group has let it go: from now on the hub reports it free
  // while the current client does not use it, and a logged-in client hears so at once, also
  // when it was free before. False, changing nothing, when there is no such device or group
  // or the current client uses it.
  bool reportDeviceFree(std::uint32_t address, Clock::time_point now);
  bool reportGroupFree(std::uint32_t group, Clock::time_point now);
  // Another party takes the device or group from the current client: an unbind
  // acknowledgement with status 2, then the report as it reads for the other clients. False,
  // changing nothing, when the current client does not use it.
  bool takeAwayDevice(std::uint32_t address, Clock::time_point now);
  bool takeAwayGroup(std::uint32_t group, Clock::time_point now);

  // What is due by `now`, in the order it is to leave, taken off the schedule.
  std::vector<Outgoing> takeDue(Clock::time_point now);
  std::optional<Clock::time_point> nextDue() const;
  // The floods leave after everything else that is due, at most `most` messages at a time, so
  // that the owner holds no more of a flood than the link is about to take.
  bool flooding() const;
  std::vector<Outgoing> takeFlood(std::size_t most);

  const SimHubReport& report() const { return hubReport; }

 private:
  void takeLogin(const SimMessage& message, Clock::time_point now);
  void takeServerPing(Clock::time_point now);
  void takeLoginDone(Clock::time_point now);
  void sendUnaskedMessages(Clock::time_point now);
  void takeRequest(const SimMessage& message, Clock::time_point now);
  void takeTransfer(const SimMessage& message, Clock::time_point now);
  void scheduleAnswers(std::size_t index, const std::vector<std::vector<std::uint8_t>>& answers,
                       Clock::time_point now);
  void runPeriodicInterrupts(Clock::time_point now);
  void bindDevice(std::uint32_t address, Clock::time_point now);
  void answerDeviceBind(std::size_t index, std::int32_t result, Clock::time_point now);
  void takePassword(std::uint32_t address, std::string digestHex, Clock::time_point now);
  void unbindDevice(std::uint32_t address, Clock::time_point now);
  void releaseDevice(std::size_t index, std::int32_t result, Clock::time_point now);
  void bindGroup(std::uint32_t group, Clock::time_point now);
  void unbindGroup(std::uint32_t group, Clock::time_point now);
  void releaseGroup(std::size_t index, std::int32_t result, Clock::time_point now);
  void toggleWayspot(std::uint8_t on, Clock::time_point now);
  void scheduleLoginAck(Clock::time_point due);
  // The flood's message numbered n (from 1); none when the hub has nothing of its kind.
  std::optional<std::vector<std::uint8_t>> floodMessage(SimHubOptions::Flood::Kind kind,
                                                         std::size_t n) const;
  void schedule(Clock::time_point due, std::vector<std::uint8_t> message);
  void noteError(std::string what);
  SimDeviceInfo deviceInfoNow(std::size_t index) const;
  // Flag bit 1 of device and group reports: in use by the client they name.
  static constexpr std::uint8_t kInUse = 0x02;
  // A device or group report as it reads while the current client uses it.
  template <class Info>
  Info usedByCurrentClient(Info info) const {
    info.flags = static_cast<std::uint8_t>(info.flags | kInUse);
    info.boundConnectionUuid = *hubReport.uuid;
    info.boundConnectionIp = peer;
    info.boundClientHostname = hubReport.login->hostName;
    info.clientId = hubReport.login->clientId;
    return info;
  }
  // A device or group report as it reads when nobody uses it.
  template <class Info>
  static Info freed(Info info) {
    info.flags = static_cast<std::uint8_t>(info.flags & ~kInUse);
    info.boundConnectionUuid = {};
    info.boundConnectionIp = {};
    info.boundConnectionIp6 = {};
    info.boundClientHostname.clear();
    info.clientId.clear();
    return info;
  }
  SimGroupInfo groupInfoNow(std::size_t index) const;
  std::optional<std::size_t> deviceAt(std::uint32_t address) const;
  std::optional<std::size_t> groupNumbered(std::uint32_t group) const;

  const SimHubOptions options;
  std::mt19937_64 random;
  bool answeringPings;
  // The hub's own state, which outlives a connection: by index, how each device and group
  // reads while the current client does not use it, and how many of its bind requests the
  // hub has answered.
  std::uint8_t wayspotEnabled;
  std::vector<SimDeviceInfo> idleDevices;
  std::vector<SimGroupInfo> idleGroups;
  std::vector<std::size_t> deviceBindsAnswered;
  std::vector<std::size_t> groupBindsAnswered;

  // The current connection's session; connection 0 is none.
  std::uint64_t connection = 0;
  SimIpv4 peer{};
  bool firstPingSeen = false;
  std::optional<SimLoginAck> ackSent;
  std::optional<Clock::time_point> nextClientPing;
  std::vector<bool> devicesInUse;
  std::vector<bool> groupsInUse;
  // By device index: the client's latest password digest for it was the right one.
  std::vector<bool> devicesUnlocked;
  SimHubReport hubReport;
  // By device index: the simulated USB devices, and when each bound one's next periodic
  // interrupt report is due.
  std::map<std::size_t, SimUsbDevice> usbDevices;
  std::map<std::size_t, Clock::time_point> nextInterrupts;

  // The flood under way (none: past the last) and the number of its next message.
  std::size_t floodAt = 0;
  std::size_t floodNumber = 1;

  // Equal times keep the order in which they were scheduled.
  std::multimap<Clock::time_point, Outgoing> pending;
};
