#pragma once
// Writes a known pattern to a bulk OUT endpoint chunk by chunk and reads each chunk back from
// the bulk IN endpoint, as against a loopback device; optionally no faster than a given rate.
#include "testbed/vhcisim/VhciPeer.h"
#include "testbed/vhcisim/VhciReports.h"

// Each request waits until the deadline at most; the rate's pauses end at it too.
VhciBulkReport bulkLoopback(VhciPeer& peer, const VhciBulkOptions& options,
                            VhciPeer::Deadline deadline);
