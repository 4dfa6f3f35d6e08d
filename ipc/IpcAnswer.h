#pragma once
// One answer of the command socket, held as the UTF-8 bytes that go on the wire. Most
// answers are short texts and convert once on the way in; a long one (the full-state
// document) is made as UTF-8 and is moved from the word that made it to the socket, never
// converted or copied on the way. A value; any thread.
#include <wx/string.h>

#include <string>
#include <utility>

class IpcAnswer {
 public:
  IpcAnswer() = default;
  // Implicit: every command word answers with a text. The strict UTF-8 conversion, as the
  // socket has always written answers.
  IpcAnswer(const wxString& text) {  // NOLINT(google-explicit-constructor)
    const wxScopedCharBuffer converted = text.utf8_str();
    utf8.assign(converted.data(), converted.length());
  }
  IpcAnswer(const char* ascii) : utf8(ascii) {}  // NOLINT(google-explicit-constructor)

  static IpcAnswer fromUtf8(std::string bytes) {
    IpcAnswer answer;
    answer.utf8 = std::move(bytes);
    return answer;
  }

  const std::string& bytes() const { return utf8; }
  bool empty() const { return utf8.empty(); }
  // The answer as text, for callers that read it rather than send it.
  wxString text() const { return wxString::FromUTF8(utf8.data(), utf8.size()); }

 private:
  std::string utf8;
};
