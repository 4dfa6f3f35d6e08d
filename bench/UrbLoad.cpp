/*
 * Puts bulk traffic on simulated USB ports from several threads and times it. Each worker gets its
 * own payload and repeats an OUT and an IN until it is told to stop or a request fails. Workers
 * gather figures locally and add them to the shared result under a lock as they end, so the totals
 * are complete only after stop has joined them. A separate helper times control requests one by
 * one.
 */
#include "bench/UrbLoad.h"

#include <algorithm>
#include <random>
#include <string>

#include "testbed/hubsim/SimThreadName.h"
#include "testbed/vhcisim/VhciRequests.h"

namespace {

using Clock = std::chrono::steady_clock;
// Far above any answer's time: a request that takes this long has been lost.
constexpr auto kBound = std::chrono::seconds(10);
constexpr std::uint8_t kLoopbackOut = 0x02;
constexpr std::uint8_t kLoopbackIn = 0x81;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Random bytes defeat LZ4; text lines with a counter compress about as a log file does.
std::vector<std::uint8_t> payload(UrbLoad::Data data, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  if (data == UrbLoad::Data::Random) {
    std::mt19937 random(seed);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }
  std::string text;
  // Whole lines are added until there is enough, then cut to size: with seed 1 and size 64, two
  // lines of 57 characters are built and 64 of the 114 are copied.
  for (std::uint32_t line = 0; text.size() < size; ++line) {
    text += "sample " + std::to_string(seed) + "." + std::to_string(line) +
            ": temperature 21.5 C, humidity 40 %, status OK\n";
  }
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size), bytes.begin());
  return bytes;
}

}  // namespace

UrbLoad::UrbLoad(VhciSimulator& controllerToUse) : controller(controllerToUse) {}

UrbLoad::~UrbLoad() {
  // Destroying a thread that is still joinable would terminate the program.
  if (!workers.empty()) stop();
}

void UrbLoad::start(const Options& options) {
  stopping = false;
  result = Result{};
  started = Clock::now();
  std::uint32_t seed = 1;
  for (unsigned port : options.ports) {
    // The seed runs on across ports, so 2 ports with 3 workers each use seeds 1 to 6 and no two
    // workers share one.
    for (std::size_t i = 0; i < options.workersPerPort; ++i) {
      workers.emplace_back(&UrbLoad::work, this, port, payload(options.data, options.size, seed++));
    }
  }
}

UrbLoad::Result UrbLoad::stop() {
  // Workers look at this between pairs, so the joins wait for requests already under way.
  stopping = true;
  for (std::thread& worker : workers) worker.join();
  workers.clear();
  // Read after the joins, so the time covers the last pairs whose bytes are counted.
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

UrbLoad::Result UrbLoad::run(const Options& options, std::chrono::milliseconds length) {
  start(options);
  std::this_thread::sleep_for(length);
  return stop();
}

void UrbLoad::work(unsigned port, std::vector<std::uint8_t> data) {
  // The kernel's side of the traffic: the test bed's, not the product's.
  nameTestBedThread("tb-urb-load");
  const VhciRequest out = vhcirequest::bulkOut(kLoopbackOut, data);
  const VhciRequest in = vhcirequest::bulkIn(kLoopbackIn, static_cast<std::int32_t>(data.size()));
  std::vector<double> samples;
  std::size_t bytes = 0;
  std::string error;
  while (!stopping) {
    const auto sent = Clock::now();
    const auto wrote = controller.transfer(port, out, kBound, error);
    if (!wrote || wrote->status != 0) break;
    const auto read = controller.transfer(port, in, kBound, error);
    if (!read || read->status != 0) break;
    samples.push_back(microsecondsSince(sent));
    bytes += static_cast<std::size_t>(wrote->actualLength) + read->data.size();
  }
  std::lock_guard<std::mutex> lock(merge);
  // Not stopping here means the loop was left by a failed request. A failure after stop was asked
  // for is not counted.
  if (!stopping) {
    ++result.failures;
    if (result.firstFailure.empty()) {
      result.firstFailure =
          error.empty() ? "a request failed on port " + std::to_string(port) : error;
    }
  }
  // Only complete pairs count: 500 samples make 1000 requests, and an OUT whose IN failed is left
  // out.
  result.urbs += 2 * samples.size();
  result.payloadBytes += bytes;
  result.pairMicroseconds.insert(result.pairMicroseconds.end(), samples.begin(), samples.end());
}

std::vector<double> controlRoundTrips(VhciSimulator& controller, unsigned port, std::size_t count) {
  const VhciRequest getStatus = vhcirequest::control(0x80, 0, 0, 0, 2);
  std::vector<double> samples;
  std::string error;
  for (std::size_t i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    const auto answer = controller.transfer(port, getStatus, kBound, error);
    // The first failure ends the series, so a result shorter than count tells the caller.
    if (!answer || answer->status != 0) break;
    samples.push_back(microsecondsSince(sent));
  }
  return samples;
}
