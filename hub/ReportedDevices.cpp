/*
 * Keeps the set of reported addresses, and counts refusals to space out their log records.
 */
#include "ReportedDevices.h"

#include "core/ConnectionState.h"

bool ReportedDevices::admit(std::uint32_t address, bool gone) {
  if (gone) {
    addresses.erase(address);
    return true;
  }
  if (addresses.count(address) != 0) return true;
  if (addresses.size() >= ConnectionState::kMaximumDevices) {
    ++refusedRecords;
    return false;
  }
  addresses.insert(address);
  return true;
}

bool ReportedDevices::refusalWorthARecord() const {
  // A power of two passes: 4 & 3 is 0, 6 & 5 is 4.
  return refusedRecords != 0 && (refusedRecords & (refusedRecords - 1)) == 0;
}
