#include "CustomLog.h"

#include "EventBus.h"

CustomLog::CustomLog() { bindings.bind(EVT_CLEAR_LOG, &CustomLog::handleClearLog, this); }

CustomLog::~CustomLog() = default;

void CustomLog::handleClearLog(wxThreadEvent&) { clearLog(); }

void CustomLog::postLogItem(wxLogLevel level, const wxString& message,
                            const wxLogRecordInfo& info) {
  LogItemEvent item;
  item.level = level;
  item.message = message;
  item.info = info;
  postEvent<EVT_LOG_ITEM>(item);
}
