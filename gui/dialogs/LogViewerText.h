#pragma once
// The text rules of the log viewer. Pure.
#include <wx/string.h>

class LogItemEvent;

namespace logviewer {

// The most characters the viewer shows whole.
inline constexpr std::size_t kLongestText = 32768;

// One appended record: "<date> <time> <level prefix><message>\n", the time stamp in whole
// seconds of local time (UTC in this program), the prefixes "FATAL :", "ERROR :", "WARN  :"
// and "INFO  :" for every other level.
wxString lineOf(const LogItemEvent& record);

// The text as the viewer keeps it: whole up to kLongestText characters; a longer one
// keeps what follows its 200th newline from the end, or, with fewer newlines, every line
// with each longer than half of kLongestText cut to that and marked; when that is still too
// long, what follows its middle character.
wxString keptText(const wxString& text);

}  // namespace logviewer
