/*
 * Reads a request in two separate ways: parse cuts out the upper-cased word and three short
 * arguments, while restAfterComma scans the stored request again, so a value that itself holds
 * commas comes back whole.
 */
#include "CommandTokens.h"

#include <vector>

namespace {
const wxString kAsciiWhiteSpace = " \t\n\v\f\r";
constexpr std::size_t kMostFields = 4;
}  // namespace

wxString CommandTokens::trimmed(const wxString& text) {
  const std::size_t first = text.find_first_not_of(kAsciiWhiteSpace);
  if (first == wxString::npos) return wxString();
  const std::size_t last = text.find_last_not_of(kAsciiWhiteSpace);
  return text.substr(first, last - first + 1);
}

CommandTokens CommandTokens::parse(const wxString& request) {
  CommandTokens tokens;
  tokens.request = trimmed(request);
  std::vector<wxString> fields;
  std::size_t start = 0;
  // A field ends at a comma or at the end of the text; the end right after a comma starts none.
  while (start < tokens.request.length() && fields.size() < kMostFields) {
    std::size_t comma = tokens.request.find(',', start);
    if (comma == wxString::npos) comma = tokens.request.length();
    fields.push_back(trimmed(tokens.request.substr(start, comma - start)));
    // For "A,,B," the fields are "A", "" and "B"; start is then 5, the length, and the loop ends.
    // A last field without a comma puts start one past the length.
    start = comma + 1;
  }
  // Fills up with empty strings, so the four indexes below exist even for an empty request.
  fields.resize(kMostFields);
  tokens.word = fields[0].Upper();
  tokens.a1 = fields[1];
  tokens.a2 = fields[2];
  tokens.a3 = fields[3];
  return tokens;
}

wxString CommandTokens::restAfterComma(std::size_t commas) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < commas; ++i) {
    const std::size_t comma = request.find(',', start);
    if (comma == wxString::npos) return wxString();
    start = comma + 1;
  }
  return trimmed(request.substr(start));
}
