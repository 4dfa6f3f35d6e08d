/*
 * Parses by recursive descent with a cursor that only moves forward, then flattens the resulting
 * tree on request. Any failure ends the whole reading, so a half-filled object never reaches the
 * caller.
 */
#include "JsonObject.h"

#include <set>
#include <string>
#include <string_view>

namespace {

class JsonCursor {
 public:
  explicit JsonCursor(const wxString& json) : text(json.ToStdWstring()) {}

  bool object(JsonObject& read) {
    if (!take('{')) return false;
    if (take('}')) return true;
    std::set<wxString> keys;
    do {
      JsonObject::Member member;
      // The insertion fails for a key already seen in this object; the set is local to the call,
      // so nested objects may reuse the key.
      if (!string(member.key) || !keys.insert(member.key).second || !take(':')) return false;
      skipSpace();
      if (at < text.size() && text[at] == '{') {
        if (!object(member.object)) return false;
      } else if (!string(member.text.emplace())) {
        return false;
      }
      read.members.push_back(std::move(member));
    } while (take(','));
    return take('}');
  }

  bool atEnd() {
    skipSpace();
    return at == text.size();
  }

 private:
  void skipSpace() {
    while (at < text.size() &&
           std::wstring_view(L" \t\r\n").find(text[at]) != std::wstring_view::npos) {
      ++at;
    }
  }

  // Skips white space first and moves on only when the character matches, so a failed call can be
  // followed by a try for another character.
  bool take(wchar_t c) {
    skipSpace();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }

  bool string(wxString& read) {
    if (!take('"')) return false;
    std::wstring value;
    while (at < text.size()) {
      const wchar_t c = text[at++];
      if (c == '"') {
        read = value;
        return true;
      }
      // Raw control characters are refused; they have to be escaped.
      if (c < 0x20) return false;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (at >= text.size()) return false;
      const wchar_t escape = text[at++];
      // The two strings run in parallel: 'n' stands at index 5 of the first, and index 5 of the
      // second is the line feed.
      const std::wstring_view named = L"\"\\/bfnrt";
      const std::wstring_view meant = L"\"\\/\b\f\n\r\t";
      if (escape == 'u') {
        if (at + 4 > text.size()) return false;
        const std::wstring digits = text.substr(at, 4);
        if (digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) return false;
        value += static_cast<wchar_t>(std::stoul(digits, nullptr, 16));
        at += 4;
      } else if (named.find(escape) != std::wstring_view::npos) {
        value += meant[named.find(escape)];
      } else {
        return false;
      }
    }
    return false;
  }

  std::wstring text;
  std::size_t at = 0;
};

void collect(const JsonObject& object, const wxString& prefix, std::vector<NestedObject>& found) {
  for (const JsonObject::Member& member : object.members) {
    if (member.text) continue;
    // Points into the caller's tree, which must outlive the list and stay unchanged.
    found.push_back({prefix + member.key, &member.object});
    collect(member.object, prefix + member.key + " > ", found);
  }
}

}  // namespace

std::optional<JsonObject> readJsonObject(const wxString& text) {
  JsonCursor json(text);
  JsonObject read;
  if (!json.object(read) || !json.atEnd()) return std::nullopt;
  return read;
}

std::vector<NestedObject> nestedObjects(const JsonObject& object) {
  std::vector<NestedObject> found;
  collect(object, "", found);
  return found;
}
