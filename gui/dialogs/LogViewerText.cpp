#include "LogViewerText.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include "core/LogLevelPrefix.h"
#include "core/LogRecordTime.h"
#include "core/payloads/LogItemEvent.h"

namespace logviewer {

namespace {

constexpr int kKeptLines = 200;

}  // namespace

wxString lineOf(const LogItemEvent& record) {
  const wxDateTime when(recordMadeAt(record.info));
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
