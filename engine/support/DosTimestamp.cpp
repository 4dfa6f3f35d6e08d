/*
 * Packs a local time into two 16-bit fields, holding years outside the range to its nearest end; a
 * time that cannot be converted becomes the epoch.
 */
#include "DosTimestamp.h"

namespace {

constexpr int firstYear = 1980;
constexpr int lastYear = 2107;

// The format's epoch, 1980-01-01 00:00:00: day 1 of month 1 of year 0.
constexpr DosTimestamp epoch{0, (1 << 5) | 1};

}  // namespace

DosTimestamp dosTimestampOf(std::time_t moment) {
  std::tm local{};
  if (!localtime_r(&moment, &local) || local.tm_year + 1900 < firstYear) return epoch;
  if (local.tm_year + 1900 > lastYear) {
    local = std::tm{};
    local.tm_year = lastYear - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  DosTimestamp stamp;
  // Seconds count in steps of two: 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28079.
  stamp.time =
      static_cast<std::uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
  stamp.date = static_cast<std::uint16_t>((local.tm_year + 1900 - firstYear) * 512 +
                                          (local.tm_mon + 1) * 32 + local.tm_mday);
  return stamp;
}
