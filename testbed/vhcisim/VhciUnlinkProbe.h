#pragma once
// Submits an IN request that a device need not answer at once (on the first bulk IN
// endpoint, else a device descriptor read on endpoint 0), unlinks it, and reports what the
// device answered and in which order: either the request's RET_SUBMIT and then a RET_UNLINK
// (the device had finished it), or a RET_UNLINK alone with the status that ended it.
#include "testbed/vhcisim/VhciPeer.h"
#include "testbed/vhcisim/VhciReports.h"

VhciUnlinkReport unlinkProbe(VhciPeer& peer, VhciPeer::Deadline deadline);
