/*
 * Plays the hub's side of one client connection at a time from scripted options, without reading a
 * clock or touching a socket. The caller passes in messages and the current time; received
 * dispatches them to handlers, which update the bind flags and the report and queue answers
 * through schedule. The caller then collects what has come due with takeDue, learns from nextDue
 * when to ask again, and draws bulk traffic separately from takeFlood. A connection must be
 * announced with connected before its messages are passed in, since nothing is queued while the
 * connection number is 0.
 */
#include "testbed/hubsim/SimHub.h"

#include <algorithm>
#include <utility>

#include "testbed/hubsim/SimClientMessages.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimHubMessages.h"
#include "testbed/hubsim/SimMessageTypes.h"
#include "testbed/hubsim/SimPasswordDigest.h"
#include "testbed/hubsim/SimUsbDescriptors.h"

namespace {

constexpr std::int32_t kBindOk = 1;
constexpr std::int32_t kBindError = -1;
constexpr std::int32_t kBindPasswordRequired = -7;
// Released on another party's request.
constexpr std::int32_t kUnbindTaken = 2;
constexpr std::int32_t kUnbindError = -1;
// A client refuses shorter login acknowledgements.
constexpr std::uint32_t kLoginAckShortest = 802;

std::string typeText(std::uint8_t type) { return "type " + std::to_string(type); }

SimUuid randomUuid(std::mt19937_64& random) {
  SimUuid uuid{};
  for (auto& byte : uuid) byte = static_cast<std::uint8_t>(random());
  // Version 4, variant 1: what a hub's random identifiers look like.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF turns into 0xBF.
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

bool isTransfer(std::uint8_t type) {
  return type == simtype::kControlRequest || type == simtype::kBulkIntRequest ||
         type == simtype::kClearHaltRequest || type == simtype::kUnlinkRequest ||
         type == simtype::kIsoRequest || type == simtype::kIsoRequestV2;
}

// Judges the acknowledgement that the hub itself sent: if the script makes it unacceptable, a
// client that still completes the login is at fault.
bool accepted(const SimLoginAck& ack) {
  return ack.serverError == 0 && ack.protocolVersion == 8 && ack.length >= kLoginAckShortest;
}

// Walks through the scripted results and then stays on the last one: {-1, 1} answers -1, 1, 1 and
// so on. Without a script every bind succeeds. The counters are not reset by connected, so a
// script carries on across reconnects.
std::int32_t nextBindResult(const SimHubOptions::BindResults& results, std::size_t& answered) {
  if (results.empty()) return kBindOk;
  const std::int32_t result = results[std::min(answered, results.size() - 1)];
  ++answered;
  return result;
}

// The element type follows the entry's info member, so the same code copies device records and
// group records.
template <class Entry>
std::vector<decltype(Entry::info)> infosOf(const std::vector<Entry>& entries) {
  std::vector<decltype(Entry::info)> infos;
  for (const Entry& entry : entries) infos.push_back(entry.info);
  return infos;
}

}  // namespace

// The other members are built from options because chosen has been moved from by then; options
// must therefore stay declared ahead of them.
SimHub::SimHub(SimHubOptions chosen)
    : options(std::move(chosen)),
      random(std::random_device{}()),
      answeringPings(options.answerServerPings),
      wayspotEnabled(options.loginAck.wayspotEnabled),
      idleDevices(infosOf(options.devices)),
      idleGroups(infosOf(options.groups)),
      deviceBindsAnswered(options.devices.size(), 0),
      groupBindsAnswered(options.groups.size(), 0),
      devicesInUse(options.devices.size(), false),
      groupsInUse(options.groups.size(), false) {
  for (std::size_t i = 0; i < options.devices.size(); ++i) {
    const SimHubOptions::Device& device = options.devices[i];
    // The map has entries only for devices with USB knobs. A failed lookup by index is how the
    // other methods recognise a device without a simulated USB side.
    if (device.usb) usbDevices.emplace(i, SimUsbDevice(device.info, *device.usb));
  }
}

// Starts a fresh session, first dropping whatever was queued for the previous one. The number must
// not be 0, which stands for no connection. The Wayspot switch, the idle records and the positions
// in the bind scripts deliberately survive, as they belong to the hub and not to the client.
void SimHub::connected(std::uint64_t number, const SimIpv4& address) {
  disconnected();
  connection = number;
  peer = address;
  firstPingSeen = false;
  ackSent.reset();
  devicesInUse.assign(options.devices.size(), false);
  groupsInUse.assign(options.groups.size(), false);
  // An unlock lasts for one connection; the next client has to send the password again.
  devicesUnlocked.assign(options.devices.size(), false);
  for (auto& entry : usbDevices) entry.second.reset();
  // Protocol errors are carried over the reset of the report, so they add up over all connections.
  std::vector<std::string> errors = std::move(hubReport.protocolErrors);
  hubReport = SimHubReport{};
  hubReport.protocolErrors = std::move(errors);
}

// Stops everything still to be sent. The report and the bind flags stay as they are until the next
// connected, so they can still be read.
void SimHub::disconnected() {
  pending.clear();
  // One past the last flood, which makes flooding() false until a login completes.
  floodAt = options.floods.size();
  nextClientPing.reset();
  nextInterrupts.clear();
}

void SimHub::received(const SimMessage& message, Clock::time_point now) {
  const std::string problem = simclient::headerProblem(message);
  if (!problem.empty()) noteError(problem);
  // A header problem is only noted, but a message that is too short ends here: the handlers read
  // payload at fixed offsets without checking the size again.
  if (!simclient::longEnough(message)) return;
  const std::uint8_t type = message.type();
  // This too is only noted. A ping before the login, for example, is still counted and answered.
  if (type != simtype::kLogin && !hubReport.login) noteError(typeText(type) + " before MSG_LOGIN");
  switch (type) {
    case simtype::kLogin:
      takeLogin(message, now);
      break;
    case simtype::kServerPing:
      takeServerPing(now);
      break;
    case simtype::kLoginDone:
      takeLoginDone(now);
      break;
    case simtype::kClientPingAck:
      // Offset 33 is the first payload byte, right behind the message header.
      hubReport.clientPingAcks.push_back({simcodec::getU32(message.bytes, 33), message.receivedAt});
      break;
    default:
      takeRequest(message, now);
  }
}

void SimHub::takeLogin(const SimMessage& message, Clock::time_point now) {
  if (hubReport.login) {
    noteError("a second MSG_LOGIN");
    return;
  }
  hubReport.login = simclient::login(message);
  using Timing = SimHubOptions::LoginAckTiming;
  // The first ping may arrive before the login. In that case takeServerPing could not schedule the
  // acknowledgement and will not do so for later pings, so both ping-based timings are served here
  // at once.
  if (options.loginAckTiming == Timing::AfterLogin ||
      (firstPingSeen && options.loginAckTiming != Timing::Never)) {
    scheduleLoginAck(now);
  }
}

void SimHub::takeServerPing(Clock::time_point now) {
  ++hubReport.serverPings;
  const bool first = !firstPingSeen;
  firstPingSeen = true;
  // True at most once per connection: for the first ping, if the login is already there and has
  // not been acknowledged, as it would be with AfterLogin.
  const bool ackWaits = first && hubReport.login && !ackSent;
  using Timing = SimHubOptions::LoginAckTiming;
  if (ackWaits && options.loginAckTiming == Timing::AfterFirstPing) scheduleLoginAck(now);
  const Clock::time_point answerDue = now + options.serverPingAnswerDelay;
  // With a delay of 200 ms and the AfterFirstPingAnswer timing, answer and acknowledgement are
  // both due at now + 200 ms, and the answer is queued first.
  if (answeringPings) schedule(answerDue, simhub::serverPingAck());
  // When the hub does not answer, the acknowledgement leaves when the answer would have.
  if (ackWaits && options.loginAckTiming == Timing::AfterFirstPingAnswer) {
    scheduleLoginAck(answerDue);
  }
}

// Works on a copy, so the scripted acknowledgement stays unchanged for the next connection. The
// Wayspot state comes from the hub's current switch, which an earlier client may have toggled.
void SimHub::scheduleLoginAck(Clock::time_point due) {
  SimLoginAck ack = options.loginAck;
  if (options.newUuidPerConnection) ack.uuid = randomUuid(random);
  ack.wayspotEnabled = wayspotEnabled;
  hubReport.uuid = ack.uuid;
  schedule(due, simhub::loginAck(ack));
  // Set when the acknowledgement is queued, not when it falls due. The move has to come last,
  // after the message has been encoded from ack.
  ackSent = std::move(ack);
}

// Only the first MSG_LOGIN_DONE after an acceptable acknowledgement opens the session. The client
// then gets all groups, all devices and the scripted extras, in that order; the other cases only
// note an error and send nothing.
void SimHub::takeLoginDone(Clock::time_point now) {
  if (!ackSent) {
    noteError("MSG_LOGIN_DONE before the login acknowledgement");
  } else if (!accepted(*ackSent)) {
    noteError("MSG_LOGIN_DONE after a login acknowledgement that a client must refuse");
  } else if (hubReport.loginDone) {
    noteError("a second MSG_LOGIN_DONE");
  } else {
    hubReport.loginDone = true;
    for (std::size_t i = 0; i < options.groups.size(); ++i) {
      schedule(now, simhub::groupInfo(groupInfoNow(i)));
    }
    for (std::size_t i = 0; i < options.devices.size(); ++i) {
      schedule(now, simhub::deviceInfo(deviceInfoNow(i)));
    }
    // The first ping comes one full period after the login; a period of zero turns pings off.
    if (options.clientPingPeriod.count() > 0) nextClientPing = now + options.clientPingPeriod;
    sendUnaskedMessages(now);
  }
}

void SimHub::sendUnaskedMessages(Clock::time_point now) {
  const std::string count = std::to_string(options.serverTexts);
  for (std::size_t i = 1; i <= options.serverTexts; ++i) {
    schedule(now, simhub::serverText("Hub text " + std::to_string(i) + " of " + count));
  }
  if (options.largeServerTextBytes > 0) {
    const char lineBreak = options.largeServerTextOneLine ? ' ' : '\n';
    std::string text =
        "Large hub text of " + std::to_string(options.largeServerTextBytes) + " bytes" + lineBreak;
    // The filler depends only on the position, so a lost or shifted byte shows: index 28 holds
    // '8', and indexes 99, 199 and so on hold the line break.
    while (text.size() < options.largeServerTextBytes) {
      text += (text.size() % 100 == 99) ? lineBreak : static_cast<char>('0' + text.size() % 10);
    }
    // Matters only when the size is smaller than the opening words: 10 bytes leave "Large hub ".
    text.resize(options.largeServerTextBytes);
    schedule(now, simhub::serverText(text));
  }
  for (const std::uint32_t address : options.unaskedPasswordRequests) {
    // The acknowledgement needs a device record, so addresses without one are skipped.
    if (const auto index = deviceAt(address)) {
      schedule(now, simhub::deviceBindAck(kBindPasswordRequired, options.devices[*index].info));
    }
  }
  // These addresses are not looked up, so a script can name a device that the hub does not have.
  for (const std::uint32_t address : options.useRequests) {
    schedule(now, simhub::useDeviceRequest(address));
  }
  // Arms the floods, which takeFlood then works through. floodNumber counts from 1 within each
  // flood.
  floodAt = 0;
  floodNumber = 1;
}

bool SimHub::flooding() const { return connection != 0 && floodAt < options.floods.size(); }

// Hands out at most the given number of messages and remembers its place in floodAt and
// floodNumber. With floods of 3 and 2 messages and a limit of 4, the first call returns 3 + 1 and
// the second the last one.
std::vector<SimHub::Outgoing> SimHub::takeFlood(std::size_t most) {
  std::vector<Outgoing> batch;
  while (flooding() && batch.size() < most) {
    const SimHubOptions::Flood& flood = options.floods[floodAt];
    auto message = floodNumber <= flood.count ? floodMessage(flood.kind, floodNumber) : std::nullopt;
    // Either the flood has reached its count or it has nothing to send, such as device records on
    // a hub without devices. Both move on to the next flood, otherwise the loop would never end.
    if (!message) {
      ++floodAt;
      floodNumber = 1;
      continue;
    }
    ++floodNumber;
    batch.push_back(Outgoing{connection, std::move(*message)});
  }
  return batch;
}

std::optional<std::vector<std::uint8_t>> SimHub::floodMessage(SimHubOptions::Flood::Kind kind,
                                                              std::size_t n) const {
  using Kind = SimHubOptions::Flood::Kind;
  const bool ofDevices = kind == Kind::DeviceUnbindErrors || kind == Kind::DeviceRecords;
  const std::size_t items = ofDevices ? options.devices.size() : options.groups.size();
  // Protects the index 0 and the modulo below from an empty list. New device records are made up
  // and need no existing entry.
  if (kind != Kind::NewDeviceRecords && items == 0) return std::nullopt;
  switch (kind) {
    case Kind::DeviceUnbindErrors:
      return simhub::deviceUnbindAck(options.devices[0].info.address, kUnbindError);
    case Kind::GroupUnbindErrors:
      return simhub::groupUnbindAck(options.groups[0].info.group, kUnbindError);
    case Kind::DeviceRecords: {
      // n starts at 1 and cycles through the list: with three devices, n = 1 to 4 picks indexes 0,
      // 1, 2, 0.
      SimDeviceInfo record = deviceInfoNow((n - 1) % items);
      record.nickname = "Device flood " + std::to_string(n);
      return simhub::deviceInfo(record);
    }
    case Kind::GroupRecords: {
      SimGroupInfo record = groupInfoNow((n - 1) % items);
      record.nickname = "Group flood " + std::to_string(n);
      return simhub::groupInfo(record);
    }
    case Kind::NewDeviceRecords: {
      SimDeviceInfo record;
      record.product = "New Device";
      if (!options.groups.empty()) record.group = options.groups[0].info.group;
      // Each record gets an address of its own, counting up from kFirstNewDevice, so none of them
      // updates an earlier one.
      record.address = SimHubOptions::Flood::kFirstNewDevice + static_cast<std::uint32_t>(n - 1);
      record.nickname = "New device " + std::to_string(n);
      return simhub::deviceInfo(record);
    }
  }
  return std::nullopt;
}

void SimHub::takeRequest(const SimMessage& message, Clock::time_point now) {
  const std::uint8_t type = message.type();
  const std::uint32_t address = message.address();
  const auto& bytes = message.bytes;
  // This list and the switch below must stay in step: the default case is the Wayspot toggle, so a
  // type added here without its own case would be treated as one.
  const bool request = type == simtype::kDeviceBind || type == simtype::kDeviceUnbind ||
                       type == simtype::kGroupBind || type == simtype::kGroupUnbind ||
                       type == simtype::kPortPowerControl || type == simtype::kDevicePassword ||
                       type == simtype::kIgnoreDevice || type == simtype::kToggleWayspot;
  // Transfers skip the login check below because takeTransfer has a stricter one: the device must
  // be bound, which takes a completed login.
  if (isTransfer(type)) {
    takeTransfer(message, now);
    return;
  }
  // Types that are neither transfers nor listed requests are dropped without an error or an
  // answer.
  if (!request) return;
  if (!hubReport.loginDone) {
    noteError(typeText(type) + " before MSG_LOGIN_DONE");
    return;
  }
  switch (type) {
    case simtype::kDeviceBind:
      bindDevice(address, now);
      break;
    case simtype::kDeviceUnbind:
      unbindDevice(address, now);
      break;
    case simtype::kGroupBind:
      bindGroup(address, now);
      break;
    case simtype::kGroupUnbind:
      unbindGroup(address, now);
      break;
    case simtype::kPortPowerControl:
      hubReport.powerControls.push_back({address,
                                         static_cast<std::int32_t>(simcodec::getU32(bytes, 33)),
                                         simcodec::getU32(bytes, 37)});
      schedule(now, simhub::powerPortAck(address, options.powerPortResult));
      break;
    case simtype::kDevicePassword:
      // The digest is taken as 32 characters of text, payload bytes 0 to 31.
      takePassword(address, std::string(bytes.begin() + 33, bytes.begin() + 65), now);
      break;
    case simtype::kIgnoreDevice:
      hubReport.ignoredDevices.push_back(
          {simcodec::getU16(bytes, 33), simcodec::getU16(bytes, 35)});
      break;
    default:
      toggleWayspot(bytes[33], now);
  }
}

// The password check comes first: a locked device uses up none of its scripted results.
void SimHub::bindDevice(std::uint32_t address, Clock::time_point now) {
  const auto index = deviceAt(address);
  if (!index) {
    // An unknown address is answered with an otherwise default record, so the client can still
    // match the refusal to its request.
    SimDeviceInfo unknown;
    unknown.address = address;
    schedule(now, simhub::deviceBindAck(kBindError, unknown));
    return;
  }
  const SimHubOptions::Device& device = options.devices[*index];
  answerDeviceBind(*index,
                   device.password && !devicesUnlocked[*index]
                       ? kBindPasswordRequired
                       : nextBindResult(device.bindResults, deviceBindsAnswered[*index]),
                   now);
}

// Sends the answer to a bind and, on success, puts the device into use. Any result other than
// kBindOk leaves the device's state untouched.
void SimHub::answerDeviceBind(std::size_t index, std::int32_t result, Clock::time_point now) {
  const auto usb = usbDevices.find(index);
  const SimDeviceInfo& info = options.devices[index].info;
  const std::vector<std::uint8_t> answer =
      usb == usbDevices.end() ? simhub::deviceBindAck(result, info)
                              : simhub::deviceBindAck(result, info, usb->second.descriptors());
  schedule(now, answer);
  if (result == kBindPasswordRequired) {
    using Rep = std::chrono::milliseconds::rep;
    // The same answer again at fixed distances: 2 repeats with a period of 500 ms arrive at now +
    // 500 ms and now + 1000 ms.
    for (std::size_t i = 1; i <= options.passwordAnswerRepeats; ++i) {
      schedule(now + options.passwordAnswerRepeatPeriod * static_cast<Rep>(i), answer);
    }
  }
  if (result != kBindOk) return;
  // Must be set before the deviceInfoNow call below, which reads it to name the client as the
  // user.
  devicesInUse[index] = true;
  if (usb != usbDevices.end()) {
    // Each bind starts with a reset USB device and an empty USB report, so nothing from an earlier
    // bind shows in the new one.
    usb->second.reset();
    hubReport.usb[info.address] = SimUsbReport{};
    const auto period = usb->second.knobs().interruptPeriod;
    if (period.count() > 0) nextInterrupts[index] = now + period;
  }
  schedule(now, simhub::deviceInfo(deviceInfoNow(index)));
}

// A client sends a password after the hub refused a bind for want of one, and sends no new
// bind request: the hub's acknowledgement of the password is the answer to that bind. A
// device without a password takes no digest, so the hub stays silent about it.
void SimHub::takePassword(std::uint32_t address, std::string digestHex, Clock::time_point now) {
  const auto index = deviceAt(address);
  const bool protectedDevice = index && options.devices[*index].password;
  if (protectedDevice) {
    // A wrong digest also takes back an earlier unlock, and the bindDevice call below then asks
    // for the password again. The comparison has to come before digestHex is moved into the
    // report.
    devicesUnlocked[*index] =
        digestHex == simpassword::digestHex(*options.devices[*index].password);
  }
  hubReport.devicePasswords.push_back({address, std::move(digestHex)});
  if (protectedDevice) bindDevice(address, now);
}

void SimHub::unbindDevice(std::uint32_t address, Clock::time_point now) {
  const auto index = deviceAt(address);
  const std::int32_t result = index ? options.devices[*index].unbindResult : kBindError;
  // A negative scripted result refuses the unbind: the client gets the code and the device stays
  // in use.
  if (!index || result < 0) {
    schedule(now, simhub::deviceUnbindAck(address, result));
    return;
  }
  releaseDevice(*index, result, now);
}

// Shared by the client's own unbind and by takeAwayDevice; only the result code differs. The flag
// is cleared between the two messages so that the record sent last shows the device as free.
void SimHub::releaseDevice(std::size_t index, std::int32_t result, Clock::time_point now) {
  schedule(now, simhub::deviceUnbindAck(options.devices[index].info.address, result));
  devicesInUse[index] = false;
  // Without this the periodic interrupts would go on for a device that nobody holds.
  nextInterrupts.erase(index);
  const auto usb = usbDevices.find(index);
  if (usb != usbDevices.end()) usb->second.reset();
  schedule(now, simhub::deviceInfo(deviceInfoNow(index)));
}

bool SimHub::takeAwayDevice(std::uint32_t address, Clock::time_point now) {
  const auto index = deviceAt(address);
  if (!index || connection == 0 || !devicesInUse[*index]) return false;
  releaseDevice(*index, kUnbindTaken, now);
  return true;
}

bool SimHub::reportDeviceFree(std::uint32_t address, Clock::time_point now) {
  const auto index = deviceAt(address);
  if (!index || (connection != 0 && devicesInUse[*index])) return false;
  // Changes the record shown while the current client does not hold the device, so the change also
  // holds for later connections.
  idleDevices[*index] = freed(idleDevices[*index]);
  // Before the login is done nothing needs sending, because takeLoginDone sends every record
  // anyway.
  if (hubReport.loginDone) schedule(now, simhub::deviceInfo(deviceInfoNow(*index)));
  return true;
}

// Transfers for a device without a simulated USB device go unanswered, as they always did.
void SimHub::takeTransfer(const SimMessage& message, Clock::time_point now) {
  const std::uint32_t address = message.address();
  const auto index = deviceAt(address);
  const auto usb = index ? usbDevices.find(*index) : usbDevices.end();
  if (usb == usbDevices.end()) return;
  // The index can be read without a check: a USB entry is only found for a known address.
  if (!devicesInUse[*index]) {
    noteError(typeText(message.type()) + " for device " + std::to_string(address) +
              ", which the client has not bound");
    return;
  }
  std::vector<std::string> problems;
  // One request may yield no answer, one or several. Problems come back through the list and join
  // the hub's protocol errors, while the USB report is updated in place.
  const auto answers = usb->second.take(message.bytes, hubReport.usb[address], problems);
  for (std::string& problem : problems) noteError(std::move(problem));
  scheduleAnswers(*index, answers, now);
}

void SimHub::scheduleAnswers(std::size_t index,
                             const std::vector<std::vector<std::uint8_t>>& answers,
                             Clock::time_point now) {
  // The delay is read when the answers are queued, so a later setUsbKnobs does not move answers
  // already waiting.
  const Clock::time_point due = now + usbDevices.at(index).knobs().answerDelay;
  for (const auto& answer : answers) schedule(due, answer);
}

bool SimHub::triggerInterrupt(std::uint32_t address, std::uint8_t endpoint,
                              const std::vector<std::uint8_t>& report, Clock::time_point now) {
  const auto index = deviceAt(address);
  const auto usb = index ? usbDevices.find(*index) : usbDevices.end();
  if (usb == usbDevices.end() || connection == 0 || !devicesInUse[*index]) return false;
  scheduleAnswers(*index, usb->second.triggerInterrupt(endpoint, report, hubReport.usb[address]),
                  now);
  // True means that the device was there and bound, not that an answer was queued.
  return true;
}

bool SimHub::setUsbKnobs(std::uint32_t address, const SimUsbKnobs& knobs, Clock::time_point now) {
  const auto index = deviceAt(address);
  const auto usb = index ? usbDevices.find(*index) : usbDevices.end();
  if (usb == usbDevices.end()) return false;
  usb->second.setKnobs(knobs);
  // The old due time goes first, so a period of zero stops the interrupts and a changed one counts
  // from now. For an unbound device the knobs are only stored; answerDeviceBind starts the timer
  // at the next bind.
  nextInterrupts.erase(*index);
  const bool bound = connection != 0 && devicesInUse[*index];
  if (bound && knobs.interruptPeriod.count() > 0) {
    nextInterrupts[*index] = now + knobs.interruptPeriod;
  }
  return true;
}

void SimHub::runPeriodicInterrupts(Clock::time_point now) {
  // due refers to the map's own value, so assigning to it below sets the next round without
  // another lookup.
  for (auto& [index, due] : nextInterrupts) {
    if (due > now) continue;
    SimUsbDevice& usb = usbDevices.at(index);
    const std::uint32_t address = options.devices[index].info.address;
    scheduleAnswers(index, usb.periodicInterrupt(hubReport.usb[address]), now);
    // Missed rounds are not made up: with a period of 10 ms and a call 35 ms late, one interrupt
    // is sent and the next is due 10 ms from now.
    due = now + usb.knobs().interruptPeriod;
  }
}

// Groups have no password, so the script alone decides. Only the group's own record changes; the
// devices in it keep their state.
void SimHub::bindGroup(std::uint32_t group, Clock::time_point now) {
  const auto index = groupNumbered(group);
  const std::int32_t result =
      index ? nextBindResult(options.groups[*index].bindResults, groupBindsAnswered[*index])
            : kBindError;
  schedule(now, simhub::groupBindAck(static_cast<std::uint8_t>(group), result));
  if (!index || result != kBindOk) return;
  groupsInUse[*index] = true;
  schedule(now, simhub::groupInfo(groupInfoNow(*index)));
}

void SimHub::unbindGroup(std::uint32_t group, Clock::time_point now) {
  const auto index = groupNumbered(group);
  const std::int32_t result = index ? options.groups[*index].unbindResult : kBindError;
  if (!index || result < 0) {
    schedule(now, simhub::groupUnbindAck(static_cast<std::uint8_t>(group), result));
    return;
  }
  releaseGroup(*index, result, now);
}

// The same order as in releaseDevice: acknowledgement, flag, then the record that reflects the
// cleared flag.
void SimHub::releaseGroup(std::size_t index, std::int32_t result, Clock::time_point now) {
  schedule(now, simhub::groupUnbindAck(options.groups[index].info.group, result));
  groupsInUse[index] = false;
  schedule(now, simhub::groupInfo(groupInfoNow(index)));
}

bool SimHub::takeAwayGroup(std::uint32_t group, Clock::time_point now) {
  const auto index = groupNumbered(group);
  if (!index || connection == 0 || !groupsInUse[*index]) return false;
  releaseGroup(*index, kUnbindTaken, now);
  return true;
}

bool SimHub::reportGroupFree(std::uint32_t group, Clock::time_point now) {
  const auto index = groupNumbered(group);
  if (!index || (connection != 0 && groupsInUse[*index])) return false;
  idleGroups[*index] = freed(idleGroups[*index]);
  if (hubReport.loginDone) schedule(now, simhub::groupInfo(groupInfoNow(*index)));
  return true;
}

void SimHub::toggleWayspot(std::uint8_t on, Clock::time_point now) {
  // The report keeps the byte as sent while the hub's state is reduced to 0 or 1: a 2 is reported
  // as 2 and switches the function on. The state outlasts the connection and appears in the next
  // login acknowledgement.
  hubReport.wayspotToggles.push_back(on);
  wayspotEnabled = on != 0 ? 1 : 0;
  SimConfigChange change;
  change.serverName = options.loginAck.serverName;
  change.serverSerial = options.loginAck.serverSerial;
  change.wayspotAvailable = options.loginAck.wayspotAvailable;
  change.wayspotEnabled = wayspotEnabled;
  change.wayspotId = options.loginAck.wayspotId;
  schedule(now, simhub::configChange(change));
}

// In use means in use by the current client, who is known by then: only a logged-in client
// can bind. A simulated USB device's own descriptors decide its counts.
SimDeviceInfo SimHub::deviceInfoNow(std::size_t index) const {
  SimDeviceInfo info = idleDevices[index];
  if (usbDevices.count(index) != 0) {
    info.numConfigurations = simusbdesc::kConfigurations;
    info.numInterfaces = simusbdesc::interfaceCount(1);
  }
  return devicesInUse[index] ? usedByCurrentClient(info) : info;
}

SimGroupInfo SimHub::groupInfoNow(std::size_t index) const {
  const SimGroupInfo& info = idleGroups[index];
  return groupsInUse[index] ? usedByCurrentClient(info) : info;
}

// The index found here is the key to all the parallel device lists and maps. If two entries share
// an address, the first one wins.
std::optional<std::size_t> SimHub::deviceAt(std::uint32_t address) const {
  for (std::size_t i = 0; i < options.devices.size(); ++i) {
    if (options.devices[i].info.address == address) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> SimHub::groupNumbered(std::uint32_t group) const {
  for (std::size_t i = 0; i < options.groups.size(); ++i) {
    if (options.groups[i].info.group == group) return i;
  }
  return std::nullopt;
}

void SimHub::schedule(Clock::time_point due, std::vector<std::uint8_t> message) {
  // Calls between connections, such as reportDeviceFree on an idle hub, may thus change state
  // without leaving messages for nobody.
  if (connection == 0) return;
  // The connection number travels with the message, so its receiver can tell which connection it
  // was meant for.
  pending.emplace(due, Outgoing{connection, std::move(message)});
}

void SimHub::noteError(std::string what) { hubReport.protocolErrors.push_back(std::move(what)); }

std::vector<SimHub::Outgoing> SimHub::takeDue(Clock::time_point now) {
  // Comes first because interrupts without an answer delay are due at once and should leave in
  // this same batch.
  runPeriodicInterrupts(now);
  std::vector<Outgoing> due;
  while (!pending.empty() && pending.begin()->first <= now) {
    due.push_back(std::move(pending.begin()->second));
    pending.erase(pending.begin());
  }
  if (nextClientPing && *nextClientPing <= now) {
    due.push_back(Outgoing{connection, simhub::clientPing()});
    // From now, not from when it was due: a late ping must not make the next one early.
    nextClientPing = now + options.clientPingPeriod;
  }
  return due;
}

// The earliest of the client ping, the queued messages and the periodic interrupts, or nothing
// when none is waiting. Floods have no due time and are not included, so the caller has to ask
// flooding() as well.
std::optional<SimHub::Clock::time_point> SimHub::nextDue() const {
  std::optional<Clock::time_point> next = nextClientPing;
  if (!pending.empty() && (!next || pending.begin()->first < *next)) next = pending.begin()->first;
  for (const auto& entry : nextInterrupts) {
    if (!next || entry.second < *next) next = entry.second;
  }
  return next;
}
