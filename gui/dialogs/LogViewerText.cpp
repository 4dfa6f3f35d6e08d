#include "LogViewerText.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include "core/LogLevelPrefix.h"
#include "core/LogRecordTime.h"
#include "core/payloads/LogItemEvent.h"

namespace logviewer {

namespace {

constexpr int kKeptLines = 200;
// The most characters kept of one line of a text with fewer lines than are kept.
constexpr std::size_t kLongestKeptLine = kLongestText / 2;

// Each line longer than kLongestKeptLine keeps its beginning, which holds its time stamp and
// level, and says how much it lost.
wxString withLongLinesCut(const wxString& text) {
  wxString kept;
  std::size_t start = 0;
  while (start < text.length()) {
    std::size_t end = text.find('\n', start);
    const bool ended = end != wxString::npos;
    if (!ended) end = text.length();
    const std::size_t length = end - start;
    if (length > kLongestKeptLine) {
      kept += text.Mid(start, kLongestKeptLine) +
              wxString::Format(" [cut: %zu more characters of this line not shown]",
                               length - kLongestKeptLine);
    } else {
      kept += text.Mid(start, length);
    }
    if (ended) kept += '\n';
    start = end + 1;
  }
  return kept;
}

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
  // Few lines, so a long one makes the text long: that line is cut, not the lines around it.
  const wxString shortened = withLongLinesCut(text);
  if (shortened.length() <= kLongestText) return shortened;
  return shortened.Mid(shortened.length() / 2 + 1);
}

}  // namespace logviewer
