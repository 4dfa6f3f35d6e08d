/*
 * Picks the two endpoints, then works in rounds: write up to inFlight chunks, await their replies,
 * read as many chunks back and compare them. A failed submit or a reply missing at the deadline
 * ends the burst early, with completed not set here and the reason in report.error for a missing
 * reply. A bad status or wrong data is only counted in report.errors, and the burst goes on.
 */
#include "testbed/vhcisim/VhciBulkLoopback.h"

#include <algorithm>
#include <random>
#include <thread>

#include "testbed/vhcisim/VhciDescriptors.h"
#include "testbed/vhcisim/VhciRequests.h"

namespace {

// Random bytes, the same for the same position in every run (seeded by it), so that a
// mistake in any byte's place shows and a failure can be repeated.
std::vector<std::uint8_t> pattern(std::size_t start, std::size_t count) {
  std::mt19937 random(static_cast<std::uint32_t>(start));
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

bool chooseEndpoints(VhciPeer& peer, const VhciBulkOptions& options, VhciPeer::Deadline deadline,
                     VhciBulkReport& report) {
  report.outEndpoint = options.outEndpoint;
  report.inEndpoint = options.inEndpoint;
  // Endpoints given in the options are used as they are, and with both given the configuration is
  // not requested at all. 0 can stand for "not chosen" because endpoint 0 is USB's control
  // endpoint and never a bulk one.
  if (report.outEndpoint != 0 && report.inEndpoint != 0) return true;
  const auto configuration = vhcirequest::configuration(peer, deadline, report.error);
  if (!configuration) return false;
  const auto found = vhcidesc::bulkEndpoints(*configuration);
  if (report.outEndpoint == 0) report.outEndpoint = found.out;
  if (report.inEndpoint == 0) report.inEndpoint = found.in;
  if (report.outEndpoint == 0 || report.inEndpoint == 0) {
    report.error = "the device has no bulk IN and OUT endpoints";
    return false;
  }
  return true;
}

}  // namespace

VhciBulkReport bulkLoopback(VhciPeer& peer, const VhciBulkOptions& options,
                            VhciPeer::Deadline deadline) {
  VhciBulkReport report;
  // With empty chunks done would never advance, and the outer loop would not end.
  if (options.chunk == 0) {
    report.error = "chunk size 0";
    return report;
  }
  if (!chooseEndpoints(peer, options, deadline, report)) return report;
  const auto started = std::chrono::steady_clock::now();
  const std::size_t inFlight = std::max<std::size_t>(options.inFlight, 1);
  for (std::size_t done = 0; done < options.bytes;) {
    // Up to inFlight chunks out, all submitted before the first reply is awaited; then as
    // many reads, the same way.
    std::vector<std::vector<std::uint8_t>> written;
    std::vector<std::uint32_t> outs;
    // For 10000 bytes in chunks of 4096 with two in flight, the first round writes 4096 and 4096,
    // the second the remaining 1808.
    for (std::size_t at = done; at < options.bytes && written.size() < inFlight;) {
      const std::size_t count = std::min(options.chunk, options.bytes - at);
      written.push_back(pattern(at, count));
      const auto seqnum =
          peer.submit(vhcirequest::bulkOut(report.outEndpoint, written.back()), deadline,
                      report.error);
      if (!seqnum) return report;
      outs.push_back(*seqnum);
      at += count;
    }
    for (std::uint32_t seqnum : outs) {
      const auto out = peer.wait(seqnum, deadline);
      if (!out) {
        report.error = "no reply to bulk OUT " + std::to_string(seqnum) + " in time";
        return report;
      }
      // A negative length counts as 0, since the cast to an unsigned size would make it huge.
      report.bytesOut += static_cast<std::size_t>(std::max(out->actualLength, 0));
      if (out->status != 0) ++report.errors;
    }
    std::vector<std::uint32_t> ins;
    for (const auto& chunk : written) {
      // Each read asks for the size of the chunk it answers, because read i is compared with
      // written[i]; this relies on the device returning the chunks in order.
      const auto seqnum = peer.submit(
          vhcirequest::bulkIn(report.inEndpoint, static_cast<std::int32_t>(chunk.size())),
          deadline, report.error);
      if (!seqnum) return report;
      ins.push_back(*seqnum);
    }
    for (std::size_t i = 0; i < ins.size(); ++i) {
      const auto in = peer.wait(ins[i], deadline);
      if (!in) {
        report.error = "no reply to bulk IN " + std::to_string(ins[i]) + " in time";
        return report;
      }
      report.bytesIn += in->data.size();
      if (in->status != 0 || in->data != written[i]) ++report.errors;
      // Counts the chunk even when it failed: it is not sent again, and the burst still reaches
      // its end.
      done += written[i].size();
    }
    if (options.bytesPerSecond > 0) {
      // The due time is reckoned from the start of the burst, so a slow round is caught up by
      // shorter pauses later. With 8192 bytes done at 4096 per second, the next round starts no
      // earlier than 2 s after the start. done counts a byte once although it travels both ways.
      const auto due = started + std::chrono::microseconds(done * 1000000 / options.bytesPerSecond);
      std::this_thread::sleep_until(std::min(due, deadline));
    }
  }
  report.elapsed = std::chrono::steady_clock::now() - started;
  report.completed = true;
  return report;
}
