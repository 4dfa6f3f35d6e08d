/*
 * Takes secrets out of two kinds of text, line by line, and keeps the line ends of what stays.
 * Settings text loses the whole line of the saved passwords. In an environment listing, a variable
 * whose name hints at a secret loses its value, while other lines lose only the user part of their
 * URLs.
 */
#include "SupportRedaction.h"

#include <wx/tokenzr.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

constexpr const char* kRedacted = "<redacted>";

// Matches anywhere in the name and in either letter case, so it leans towards redacting: MONKEY
// counts, since it holds KEY.
bool namesSecret(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* word : {"PASS", "TOKEN", "SECRET", "KEY", "CREDENTIAL", "AUTH"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

// The line with the user part of each "scheme://user@host" replaced. The user part is
// everything between "://" and the last "@" before the host part ends.
std::string withoutUrlUsers(std::string_view line) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t scheme = line.find("://"); scheme != std::string_view::npos;
       scheme = line.find("://", from)) {
    const std::size_t user = scheme + 3;
    const std::size_t hostEnd = std::min(line.find_first_of("/?# \t\"'", user), line.size());
    const std::size_t at = line.substr(user, hostEnd - user).rfind('@');
    result.append(line.substr(from, user - from));
    if (at == std::string_view::npos) {
      from = user;
      continue;
    }
    result.append(kRedacted);
    from = user + at;
  }
  result.append(line.substr(from));
  return result;
}

}  // namespace

wxString withoutSavedPasswords(const wxString& settingsText) {
  wxString result;
  bool inGeneral = false;
  // With the delimiters returned, each token keeps its line feed and the kept lines join up
  // unchanged.
  wxStringTokenizer lines(settingsText, "\n", wxTOKEN_RET_DELIMS);
  while (lines.HasMoreTokens()) {
    const wxString line = lines.GetNextToken();
    const wxString trimmed = wxString(line).Trim(false).Trim(true);
    if (trimmed.StartsWith("[")) {
      // Any other section header turns this off, so a key of the same name elsewhere stays.
      inGeneral = trimmed.AfterFirst('[').BeforeLast(']').Trim(false).Trim(true) == "General";
    } else if (inGeneral && trimmed.BeforeFirst('=').Trim(true) == "PresavedPasswords") {
      continue;
    }
    result += line;
  }
  return result;
}

std::string withoutSecrets(const std::string& environmentListing) {
  std::string result;
  result.reserve(environmentListing.size());
  std::size_t start = 0;
  while (start < environmentListing.size()) {
    std::size_t end = environmentListing.find('\n', start);
    end = end == std::string::npos ? environmentListing.size() : end + 1;
    const std::string_view line(environmentListing.data() + start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && namesSecret(line.substr(0, equals))) {
      result.append(line.substr(0, equals + 1)).append(kRedacted);
      // The line feed was cut off with the value.
      if (line.back() == '\n') result += '\n';
    } else {
      result.append(withoutUrlUsers(line));
    }
    start = end;
  }
  return result;
}
