#pragma once
// What a simulated USB device saw of the current connection's transfer requests.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct SimUsbReport {
  // Only so much of the bulk OUT data is kept; bulkOutTotal counts it all.
  static constexpr std::size_t kKeptBulkOut = std::size_t{4} << 20;

  // Transfer requests by message type, unlinks included.
  std::map<std::uint8_t, std::size_t> requests;
  std::size_t unlinks = 0;
  // Requests that an unlink took back before they were answered.
  std::size_t cancelled = 0;
  std::size_t clearHalts = 0;
  std::size_t interruptsTriggered = 0;
  std::vector<std::uint8_t> bulkOut;  // the first kKeptBulkOut bytes, in arrival order
  std::size_t bulkOutTotal = 0;
  std::size_t isoOutTotal = 0;
  std::uint8_t configuration = 1;  // the current one; 0 once the client unconfigured it
};
