/*
 * Hands records and clears on under one recursive lock, so a clear from another thread cannot fall
 * inside a record.
 */
#include "MemoryCustomLog.h"

#include "EventBus.h"

void MemoryCustomLog::DoLogRecord(wxLogLevel level, const wxString& message,
                                  const wxLogRecordInfo& info) {
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  postLogItem(level, message, info);
}

void MemoryCustomLog::clearLog() {
  std::lock_guard<std::recursive_mutex> lock(logMutex);
  postEvent<EVT_LOG_VIEWER_CLEAR>();
}
