#pragma once
// The first endpoint-0 traffic that the kernel sends to a device that appeared on a port:
//   (raw mode only) SET_ADDRESS
//   GET_DESCRIPTOR device, 64 bytes, then the 18 bytes of the descriptor
//   GET_DESCRIPTOR configuration, 9 bytes, then wTotalLength bytes
//   string descriptor 0 (languages), then iManufacturer, iProduct, iSerialNumber when set
//   SET_CONFIGURATION with the first configuration's value
// Any request that fails, comes back short or times out ends the sequence with the reason.
#include "testbed/vhcisim/VhciPeer.h"
#include "testbed/vhcisim/VhciReports.h"

VhciEnumerationReport enumerateDevice(VhciPeer& peer, bool raw, VhciPeer::Deadline deadline);
