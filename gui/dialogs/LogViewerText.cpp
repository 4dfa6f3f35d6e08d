#include "LogViewerText.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include "core/LogLevelPrefix.h"
#include "core/payloads/LogItemEvent.h"

namespace logviewer {

namespace {

constexpr int kKeptLines = 200;

}  // namespace

wxString lineOf(const LogItemEvent& record) {
  // Whole seconds; older records carry only the seconds field.
  const time_t seconds = record.info.timestampMS > 0 ? static_cast<time_t>(record.info.timestampMS / 1000)
                                                     : record.info.timestamp;
  const wxDateTime when(seconds);
  return wxString::Format("%s %s%s\n", when.Format("%Y-%m-%d %H:%M:%S"), logLevelPrefix(record.level),
                          record.message);
}

wxString keptText(const wxString& text) {
  if (text.length() <= kLongestText) return text;
  int newlines = 0;
  for (std::size_t i = text.length(); i-- > 0;) {
    if (text[i] == '\n' && ++newlines == kKeptLines) return text.Mid(i + 1);
  }
  return text.Mid(text.length() / 2 + 1);
}

}  // namespace logviewer
