#pragma once
// The two 16-bit fields in which zip headers store a modification time, as MS-DOS kept it:
// local wall-clock time, two-second resolution, years 1980 to 2107.
#include <cstdint>
#include <ctime>

struct DosTimestamp {
  std::uint16_t time = 0;  // hours × 2048 + minutes × 32 + seconds / 2
  std::uint16_t date = 0;  // (year − 1980) × 512 + month × 32 + day
};

// `moment` in the process's local time zone; moments outside the representable years are
// clamped to its first or last day.
DosTimestamp dosTimestampOf(std::time_t moment);
