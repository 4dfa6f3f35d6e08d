/*
 * Submits one IN request, unlinks it straight away and records how the peer answered both. The
 * sequence numbers returned by submit and unlink are the keys by which wait finds the replies. On
 * an early return the report keeps the numbers gathered so far; completed is set only once both
 * outcomes are known.
 */
#include "testbed/vhcisim/VhciUnlinkProbe.h"

#include "testbed/vhcisim/VhciDescriptors.h"
#include "testbed/vhcisim/VhciRequests.h"

namespace {

constexpr std::int32_t kBulkReadLength = 512;

// Failing to read the configuration is not an error here, so its text is dropped and the control
// request is used instead.
VhciRequest probeRequest(VhciPeer& peer, VhciPeer::Deadline deadline) {
  std::string ignored;
  if (const auto configuration = vhcirequest::configuration(peer, deadline, ignored)) {
    const auto endpoints = vhcidesc::bulkEndpoints(*configuration);
    if (endpoints.in != 0) return vhcirequest::bulkIn(endpoints.in, kBulkReadLength);
  }
  // Device-to-host request; the descriptor type goes in the high byte of wValue, with index 0 in
  // the low byte.
  return vhcirequest::control(0x80, vhcidesc::kGetDescriptor, vhcidesc::kDeviceType << 8, 0,
                              vhcidesc::kDeviceDescriptorLength);
}

}  // namespace

VhciUnlinkReport unlinkProbe(VhciPeer& peer, VhciPeer::Deadline deadline) {
  VhciUnlinkReport report;
  const auto submitted = peer.submit(probeRequest(peer, deadline), deadline, report.error);
  if (!submitted) return report;
  report.submitSeqnum = *submitted;
  const auto unlinked = peer.unlink(*submitted, deadline, report.error);
  if (!unlinked) return report;
  report.unlinkSeqnum = *unlinked;
  const auto unlinkReply = peer.wait(*unlinked, deadline);
  if (!unlinkReply) {
    report.error = "no RET_UNLINK in time";
    return report;
  }
  report.unlinkStatus = unlinkReply->status;
  // The RET_UNLINK came; a RET_SUBMIT for the request came before it or never will.
  const auto submitReply = peer.wait(*submitted, std::chrono::steady_clock::now());
  if (!submitReply) {
    report.error = "the request got neither a RET_SUBMIT nor a cancelling RET_UNLINK";
    return report;
  }
  report.submitStatus = submitReply->status;
  report.submitAnswered = submitReply->arrival != 0;
  // Arrival 0 means no reply came, and would compare as earlier than any real one, hence the check
  // of submitAnswered first.
  report.submitBeforeUnlink = report.submitAnswered && submitReply->arrival < unlinkReply->arrival;
  report.completed = true;
  return report;
}
