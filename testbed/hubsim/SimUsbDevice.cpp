/*
 * Simulates a USB device behind the hub: it takes request messages and returns the answers for the
 * caller to send. take() dispatches on the message type; control and isochronous requests are
 * settled at once, while an IN request on a bulk or interrupt endpoint waits until serve() can
 * pair it with data. That data comes from bulk OUT writes, held in the loopback buffer, or from
 * reports queued by triggerInterrupt(). Answers pass through finish(), which applies the
 * distortions that a test chose. Protocol mistakes by the client go into the problems list, and
 * totals into the usage report.
 */
#include "testbed/hubsim/SimUsbDevice.h"

#include <algorithm>

#include "testbed/hubsim/SimCodec.h"
#include "testbed/hubsim/SimMessageTypes.h"

namespace {

using simusbdesc::TransferType;
using Bytes = SimUsbDevice::Bytes;

constexpr std::size_t kKeptReports = 16;
// Bounds what a client that writes and never reads makes the simulator hold.
constexpr std::size_t kLoopbackLimit = std::size_t{16} << 20;
// Added to the request tag by finish(): a request tagged 7 is answered as 1007.
constexpr std::uint32_t kWrongTagOffset = 1000;

// Standard requests (bmRequestType bits 5-6 zero) of chapter 9.
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint8_t kSetInterface = 11;
constexpr std::uint8_t kRecipientEndpoint = 2;

// Bit 7 gives the direction, both in an endpoint address and in the request type of a control
// transfer.
bool isIn(std::uint8_t endpoint) { return (endpoint & 0x80) != 0; }

std::string hex(std::uint8_t value) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[value >> 4] + digits[value & 0x0F];
}

std::string typeName(TransferType type) {
  switch (type) {
    case TransferType::Bulk:
      return "bulk";
    case TransferType::Interrupt:
      return "interrupt";
    case TransferType::Isochronous:
      return "isochronous";
    default:
      return "control";
  }
}

// Shortens but never pads, as a device may return less than the host asked for.
Bytes cut(Bytes bytes, std::size_t length) {
  if (bytes.size() > length) bytes.resize(length);
  return bytes;
}

}  // namespace

SimUsbDevice::SimUsbDevice(const SimDeviceInfo& device, const SimUsbKnobs& knobs)
    : info(device), allDescriptors(simusbdesc::all(device)), chosenKnobs(knobs) {
  reset();
}

// Adds a halt but lifts none: an endpoint stalled by earlier knobs stays halted until the client
// clears it or reset() runs.
void SimUsbDevice::setKnobs(const SimUsbKnobs& knobs) {
  chosenKnobs = knobs;
  if (knobs.stalledEndpoint) halted.insert(*knobs.stalledEndpoint);
}

// The knobs outlive a reset, so the endpoint they stall is halted again after the set is cleared.
void SimUsbDevice::reset() {
  configure(1);
  periodicCount = 0;
  halted.clear();
  if (chosenKnobs.stalledEndpoint) halted.insert(*chosenKnobs.stalledEndpoint);
}

// A configuration change resets every endpoint, so nothing queued or waiting survives it.
void SimUsbDevice::configure(std::uint8_t value) {
  configuration = value;
  loopback.clear();
  reports.clear();
  waiting.clear();
}

// The request must hold a complete message header, because its type byte is read before anything
// is checked. Several answers may come back, since one request can complete others that were
// waiting, and none when the request itself has to wait.
std::vector<Bytes> SimUsbDevice::take(const Bytes& request, SimUsbReport& usage,
                                      std::vector<std::string>& problems) {
  const std::uint8_t type = request[simcodec::kTypeOffset];
  ++usage.requests[type];
  const std::string headerProblem = simusb::headerProblem(request);
  // A header problem is recorded but does not stop the request, so the client still gets its
  // answer.
  if (!headerProblem.empty()) problems.push_back(headerProblem);
  std::vector<Bytes> answers;
  std::string problem;
  switch (type) {
    case simtype::kControlRequest:
      if (const auto control = simusb::readControl(request, problem)) {
        std::int32_t status = 0;
        const Bytes data = answerControl(*control, status);
        finish(simusb::controlAck(simusb::tagOf(request), status, data), answers);
      }
      break;
    case simtype::kBulkIntRequest:
      takeBulk(request, answers, usage, problems);
      break;
    case simtype::kClearHaltRequest:
      if (const auto endpoint = simusb::readEndpointField(request, problem)) {
        ++usage.clearHalts;
        // The halt is lifted whether or not it was set, and the acknowledgement reports success
        // either way.
        halted.erase(static_cast<std::uint8_t>(*endpoint));
        finish(simusb::clearHaltAck(simusb::tagOf(request), 0), answers);
      }
      break;
    case simtype::kUnlinkRequest:
      if (const auto endpoint = simusb::readEndpointField(request, problem)) {
        takeUnlink(static_cast<std::uint8_t>(*endpoint), answers, usage);
      }
      break;
    // Any type not named above is read as an isochronous request, so the caller must pass device
    // requests only.
    default:
      takeIso(request, answers, usage, problems);
  }
  if (!problem.empty()) problems.push_back(problem);
  // Taken after the request, so that a SET_CONFIGURATION shows in the report at once.
  usage.configuration = configuration;
  return answers;
}

Bytes SimUsbDevice::answerControl(const simusb::ControlRequest& control, std::int32_t& status) {
  const bool in = isIn(control.requestType);
  // The low five bits name the recipient: request type 0x82 is a standard IN request to an
  // endpoint (2).
  const std::uint8_t recipient = control.requestType & 0x1F;
  // Only standard requests; a wrong direction makes a request unknown too.
  const bool standard = (control.requestType & 0x60) == 0;
  // Stall is the starting point; each branch that accepts its request sets the status to 0, so an
  // early return rejects.
  status = simusb::kStall;
  if (!standard) return {};
  switch (control.request) {
    case kGetStatus: {
      if (!in) return {};
      // Bit 0 of an endpoint's status: halted.
      const bool haltedEndpoint =
          recipient == kRecipientEndpoint && halted.count(static_cast<std::uint8_t>(control.index));
      status = 0;
      return cut({static_cast<std::uint8_t>(haltedEndpoint ? 1 : 0), 0}, control.length);
    }
    case kClearFeature:
      if (in) return {};
      if (recipient == kRecipientEndpoint) halted.erase(static_cast<std::uint8_t>(control.index));
      status = 0;
      return {};
    case kGetDescriptor: {
      Bytes found = in ? descriptor(control.value) : Bytes{};
      // Judged before the cut, so asking for zero bytes of an existing descriptor succeeds. A
      // descriptor that does not exist stalls, which is how a high-speed device answers a request
      // for a BOS descriptor.
      if (!found.empty()) status = 0;
      return cut(std::move(found), control.length);
    }
    case kGetConfiguration:
      if (!in) return {};
      status = 0;
      return cut({configuration}, control.length);
    case kSetConfiguration:
      // Values 0 to 2 are accepted. 0 leaves the device unconfigured: endpoints() is then empty,
      // and bulk, interrupt and isochronous requests are refused.
      if (in || control.value > simusbdesc::kConfigurations) return {};
      configure(static_cast<std::uint8_t>(control.value));
      status = 0;
      return {};
    case kGetInterface:
    case kSetInterface: {
      // Which interfaces exist depends on the current configuration: 0 and 1 in configuration 1,
      // just 0 in configuration 2, none when unconfigured.
      const bool known = control.index < simusbdesc::interfaceCount(configuration);
      if (!known || in != (control.request == kGetInterface)) return {};
      // Each interface has one alternate setting, 0, so no other can be chosen and GET_INTERFACE
      // answers 0.
      if (!in && control.value != 0) return {};
      status = 0;
      return in ? cut({0}, control.length) : Bytes{};
    }
    default:
      return {};
  }
}

// The high byte is the descriptor type and the low byte its index: 0x0302 asks for string 2, the
// product name.
Bytes SimUsbDevice::descriptor(std::uint16_t value) const {
  const auto index = static_cast<std::uint8_t>(value);
  switch (value >> 8) {
    case 1:
      return index == 0 ? simusbdesc::device(info) : Bytes{};
    case 2:
      // Descriptor indexes count from 0 but configuration values from 1, so index 0 fetches
      // configuration 1. Index 255 wraps to value 0, which has no descriptor.
      return simusbdesc::configuration(info, static_cast<std::uint8_t>(index + 1));
    case 3:
      return simusbdesc::string(info, index);
    case 0x0F:
      return simusbdesc::bos(info);
    default:
      return {};
  }
}

// Returns empty text when the current configuration has the endpoint with that type. In
// configuration 2 a bulk request for 0x81 yields "bulk request for endpoint 0x81, which
// configuration 2 has as interrupt".
std::string SimUsbDevice::endpointProblem(std::uint8_t endpoint, TransferType type) const {
  for (const simusbdesc::Endpoint& known : simusbdesc::endpoints(configuration)) {
    if (known.address != endpoint) continue;
    if (known.type == type) return {};
    return typeName(type) + " request for endpoint " + hex(endpoint) + ", which configuration " +
           std::to_string(configuration) + " has as " + typeName(known.type);
  }
  return typeName(type) + " request for endpoint " + hex(endpoint) + ", which configuration " +
         std::to_string(configuration) + " lacks";
}

// Unreadable requests get no answer, refused ones a stall. An accepted OUT is acknowledged at
// once; an accepted IN joins the queue of its endpoint.
void SimUsbDevice::takeBulk(const Bytes& request, std::vector<Bytes>& answers, SimUsbReport& usage,
                            std::vector<std::string>& problems) {
  std::string problem;
  const auto bulk = simusb::readBulk(request, problem);
  if (!bulk) {
    problems.push_back(problem);
    return;
  }
  const simusb::RequestTag tag = simusb::tagOf(request);
  const TransferType type = bulk->pipeType == 1 ? TransferType::Interrupt : TransferType::Bulk;
  problem = endpointProblem(bulk->endpoint, type);
  if (!problem.empty()) problems.push_back(problem);
  // Data that exactly reaches the limit still fits. The whole transfer is refused when it would
  // not, so the loopback stream never holds part of one.
  const bool loopbackFull =
      !isIn(bulk->endpoint) && loopback.size() + bulk->length > kLoopbackLimit;
  if (loopbackFull) problems.push_back("more than 16 MiB written to bulk OUT and not read back");
  if (!problem.empty() || loopbackFull || halted.count(bulk->endpoint) != 0) {
    finish(simusb::bulkAck(tag, simusb::kStall, {}), answers);
    return;
  }
  if (isIn(bulk->endpoint)) {
    // Queued even when data is ready, so that requests on an endpoint are served in order of
    // arrival.
    waiting[bulk->endpoint].push_back({tag, bulk->length});
    serve(bulk->endpoint, answers);
    return;
  }
  usage.bulkOutTotal += bulk->outData.size();
  // The report keeps the first kKeptBulkOut bytes, while bulkOutTotal goes on counting. With 10
  // bytes of room, a write of 64 adds 10 to the kept data and 64 to the total.
  const std::size_t keep =
      std::min(bulk->outData.size(), SimUsbReport::kKeptBulkOut - usage.bulkOut.size());
  usage.bulkOut.insert(usage.bulkOut.end(), bulk->outData.begin(),
                       bulk->outData.begin() + static_cast<std::ptrdiff_t>(keep));
  loopback.insert(loopback.end(), bulk->outData.begin(), bulk->outData.end());
  finish(simusb::bulkAck(tag, static_cast<std::int32_t>(bulk->outData.size()), {}), answers);
  // New data may complete IN requests that were already waiting; their answers follow the
  // acknowledgement of the write.
  serve(simusbdesc::kLoopbackIn, answers);
}

// Isochronous requests never wait: each gets its answer immediately, with generated data for IN. A
// wrong endpoint or type is still answered, with every packet stalled and empty.
void SimUsbDevice::takeIso(const Bytes& request, std::vector<Bytes>& answers, SimUsbReport& usage,
                           std::vector<std::string>& problems) {
  std::string problem;
  const auto iso = simusb::readIso(request, problem);
  if (!iso) {
    problems.push_back(problem);
    return;
  }
  const simusb::RequestTag tag = simusb::tagOf(request);
  problem = endpointProblem(iso->endpoint, TransferType::Isochronous);
  if (!problem.empty()) problems.push_back(problem);
  const bool in = isIn(iso->endpoint);
  std::vector<simusb::IsoPacket> packets;
  std::size_t outOffset = 0;
  for (std::size_t i = 0; i < iso->packetLengths.size(); ++i) {
    simusb::IsoPacket packet;
    packet.length = iso->packetLengths[i];
    const std::uint32_t every = chosenKnobs.isoShortEvery;
    // Packets count from 1 here: with isoShortEvery at 3, the third, sixth and ninth IN packets
    // carry half their length. The zero check comes first because the remainder would otherwise
    // divide by zero.
    const bool shortPacket = in && every != 0 && (i + 1) % every == 0;
    packet.actual = problem.empty() ? (shortPacket ? packet.length / 2 : packet.length) : 0;
    packet.status = problem.empty() ? 0 : simusb::kStall;
    // Each packet is filled with the low byte of tag plus index, so a test can see which request
    // and packet it came from: tag 0x1FE and index 3 give 0x01.
    if (in) packet.data.assign(packet.actual, static_cast<std::uint8_t>(tag.tag + i));
    outOffset += packet.length;
    packets.push_back(std::move(packet));
  }
  if (!in && problem.empty()) usage.isoOutTotal += outOffset;
  if (request[simcodec::kTypeOffset] == simtype::kIsoRequestV2) {
    finish(simusb::isoAckV2(tag, iso->startFrame, packets), answers);
  } else {
    // The older acknowledgement also takes one status for the whole transfer; the newer one is
    // built from the packets' own.
    const std::int32_t status = problem.empty() ? 0 : simusb::kStall;
    finish(simusb::isoAck(tag, status, iso->startFrame, packets, in), answers);
  }
}

// Cancels everything waiting on the endpoint, not one chosen request. The unlink is counted even
// when nothing waits.
void SimUsbDevice::takeUnlink(std::uint8_t endpoint, std::vector<Bytes>& answers,
                              SimUsbReport& usage) {
  ++usage.unlinks;
  const auto found = waiting.find(endpoint);
  if (found == waiting.end()) return;
  // Moved out before the erase, which would destroy the queue while its tags are still needed for
  // the answers.
  const std::deque<Waiting> cancelled = std::move(found->second);
  waiting.erase(found);
  usage.cancelled += cancelled.size();
  if (!chosenKnobs.answerUnlinked) return;
  // What each would have got had the hub not seen the unlink: nothing was there for it.
  for (const Waiting& request : cancelled) finish(simusb::bulkAck(request.tag, 0, {}), answers);
}

// Finds 0x83 in configuration 1 and 0x81 in configuration 2; there is none while the device is
// unconfigured.
std::optional<std::uint8_t> SimUsbDevice::interruptIn() const {
  for (const simusbdesc::Endpoint& endpoint : simusbdesc::endpoints(configuration)) {
    if (endpoint.type == TransferType::Interrupt && isIn(endpoint.address)) return endpoint.address;
  }
  return std::nullopt;
}

bool SimUsbDevice::loopbackIsBulk() const {
  return endpointProblem(simusbdesc::kLoopbackIn, TransferType::Bulk).empty();
}

// Endpoint 0 stands for the interrupt IN endpoint of the current configuration. A target that is
// not an interrupt IN endpoint is ignored and not counted. A report that no request is waiting for
// stays queued for a later one.
std::vector<Bytes> SimUsbDevice::triggerInterrupt(std::uint8_t endpoint, const Bytes& report,
                                                  SimUsbReport& usage) {
  const std::optional<std::uint8_t> target = endpoint == 0 ? interruptIn() : endpoint;
  if (!target || !endpointProblem(*target, TransferType::Interrupt).empty() || !isIn(*target)) {
    return {};
  }
  ++usage.interruptsTriggered;
  std::deque<Bytes>& queued = reports[*target];
  queued.push_back(report);
  // The seventeenth unread report pushes out the oldest, so a client that stops polling finds the
  // latest sixteen.
  if (queued.size() > kKeptReports) queued.pop_front();
  std::vector<Bytes> answers;
  serve(*target, answers);
  return answers;
}

std::vector<Bytes> SimUsbDevice::periodicInterrupt(SimUsbReport& usage) {
  ++periodicCount;
  Bytes report(8);
  for (std::size_t i = 0; i < report.size(); ++i) {
    // The counter goes out lowest byte first: the first report after a reset is 01 followed by
    // seven zeros, and report 258 begins 02 01.
    report[i] = static_cast<std::uint8_t>(periodicCount >> (8 * i));
  }
  return triggerInterrupt(0, report, usage);
}

// Completes waiting requests, oldest first, for as long as there is data, and must run whenever a
// request or data is added. The rest stay queued.
void SimUsbDevice::serve(std::uint8_t endpoint, std::vector<Bytes>& answers) {
  const auto found = waiting.find(endpoint);
  if (found == waiting.end()) return;
  std::deque<Waiting>& queue = found->second;
  // Address 0x81 is the bulk loopback in configuration 1 but an interrupt endpoint in
  // configuration 2, so the address alone does not tell where the data comes from.
  const bool stream = endpoint == simusbdesc::kLoopbackIn && loopbackIsBulk();
  std::deque<Bytes>& queuedReports = reports[endpoint];
  while (!queue.empty()) {
    // A copy, because the queue entry is gone by the time its tag is used.
    const Waiting request = queue.front();
    Bytes data;
    if (stream) {
      // A request for zero bytes completes at once; waiting for data would hold up those behind
      // it.
      if (loopback.empty() && request.length != 0) return;
      // A short answer is allowed: with 700 bytes held, two requests for 512 get 512 and 188, and
      // a third waits.
      const std::size_t count = std::min<std::size_t>(request.length, loopback.size());
      data.assign(loopback.begin(), loopback.begin() + static_cast<std::ptrdiff_t>(count));
      loopback.erase(loopback.begin(), loopback.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
      if (queuedReports.empty()) return;
      // One report answers one request. What exceeds the requested length is dropped, not kept for
      // the next.
      data = cut(std::move(queuedReports.front()), request.length);
      queuedReports.pop_front();
    }
    queue.pop_front();
    finish(simusb::bulkAck(request.tag, static_cast<std::int32_t>(data.size()), data), answers);
  }
}

// Takes a complete message with its header and applies the chosen distortions. Duplication comes
// last, so that both copies carry the others.
void SimUsbDevice::finish(Bytes answer, std::vector<Bytes>& answers) const {
  if (chosenKnobs.wrongTag) {
    simcodec::putU32(answer, simcodec::kRequestTagOffset,
                     simcodec::getU32(answer, simcodec::kRequestTagOffset) + kWrongTagOffset);
  }
  if (chosenKnobs.answerAddress) {
    simcodec::putU32(answer, simcodec::kAddressOffset, *chosenKnobs.answerAddress);
  }
  const std::size_t payload = answer.size() - simcodec::kMessageHeaderSize;
  if (chosenKnobs.truncatedPayload && payload > *chosenKnobs.truncatedPayload) {
    answer.resize(simcodec::kMessageHeaderSize + *chosenKnobs.truncatedPayload);
    // The length field must match the shortened payload, or the receiver would take the start of
    // the next message for the missing bytes.
    simcodec::putU32(answer, simcodec::kLengthOffset, *chosenKnobs.truncatedPayload);
  }
  if (chosenKnobs.duplicateAnswers) answers.push_back(answer);
  answers.push_back(std::move(answer));
}
