#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A message for the user: one box (32) or one entry of a merged list (31). Style bits are
// the framework's message-box bits (516 error, 2052 information, 260 warning, each with OK).
class MessageBoxEvent : public wxObject {
 public:
  MessageBoxEvent() = default;
  MessageBoxEvent(const wxString& messageText, std::int32_t styleBits)
      : message(messageText), style(styleBits) {}

  wxString message;
  std::int32_t style = 0;
};
