/*
 * Takes the first time field above zero, so 1999 ms gives 1 s.
 */
#include "LogRecordTime.h"

std::time_t recordMadeAt(const wxLogRecordInfo& info) {
  if (info.timestampMS > 0) return static_cast<std::time_t>(info.timestampMS / 1000);
  if (info.timestamp > 0) return info.timestamp;
  return std::time(nullptr);
}
