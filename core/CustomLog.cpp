#include "CustomLog.h"

#include "EventBus.h"
#include "ReplacementCharacters.h"

CustomLog::CustomLog() { bindings.bind(EVT_CLEAR_LOG, &CustomLog::handleClearLog, this); }

CustomLog::~CustomLog() = default;

void CustomLog::handleClearLog(wxThreadEvent&) { clearLog(); }

void CustomLog::postLogItem(wxLogLevel level, const wxString& message,
                            const wxLogRecordInfo& info) {
  LogItemEvent item;
  item.level = level;
  // The viewer shows it and the front end receives it as a document: neither can carry a
  // character without a UTF-8 form.
  item.message = withReplacementCharacters(message);
  item.info = info;
  postEvent<EVT_LOG_ITEM>(item);
}
