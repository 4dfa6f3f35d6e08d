#pragma once
// One answer of the command socket, held as the UTF-8 bytes that go on the wire. Most
// answers are short texts and convert once on the way in; a long one (the full-state
// document) is made as UTF-8 and is moved from the word that made it to the socket, never
// converted or copied on the way. A value; any thread.
#include <wx/string.h>

#include <optional>
#include <string>
#include <utility>

#include "core/Utf8Text.h"

class IpcAnswer {
 public:
  IpcAnswer() = default;
  // Implicit: every command word answers with a text. A text that holds a code point without
  // a UTF-8 form has no bytes: it is marked, so that the server answers an error in its
  // place rather than the empty answer.
  IpcAnswer(const wxString& text) {  // NOLINT(google-explicit-constructor)
    std::optional<std::string> converted = utf8FromText(text);
    encodable = converted.has_value();
    if (converted) utf8 = std::move(*converted);
  }
  IpcAnswer(const char* ascii) : utf8(ascii) {}  // NOLINT(google-explicit-constructor)

  static IpcAnswer fromUtf8(std::string bytes) {
    IpcAnswer answer;
    answer.utf8 = std::move(bytes);
    return answer;
  }

  const std::string& bytes() const { return utf8; }
  bool empty() const { return utf8.empty(); }
  // False when the answer was a text that UTF-8 cannot carry; its bytes are then empty.
  bool isEncodable() const { return encodable; }
  // The answer as text, for callers that read it rather than send it.
  wxString text() const { return textFromUtf8OrEmpty(utf8); }

 private:
  std::string utf8;
  bool encodable = true;
};
