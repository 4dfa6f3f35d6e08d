#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A message for the user: one box (32) or one entry of a merged list (31). Style bits are
// the framework's message-box bits, each with OK.
class MessageBoxEvent : public wxObject {
 public:
  static constexpr std::int32_t kError = 516;
  static constexpr std::int32_t kWarning = 260;
  static constexpr std::int32_t kInformation = 2052;

  MessageBoxEvent() = default;
  MessageBoxEvent(const wxString& messageText, std::int32_t styleBits)
      : message(messageText), style(styleBits) {}

  wxString message;
  std::int32_t style = 0;
};
