#include "SupportRedaction.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <string_view>
#include <utility>

#include "core/IniDocument.h"
#include "core/ReplacementCharacters.h"

namespace {

constexpr const char* kRedacted = "<redacted>";
constexpr const char* kSavedPasswordsKey = "/General/PresavedPasswords";

bool namesSecret(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* word : {"PASS", "TOKEN", "SECRET", "KEY", "CREDENTIAL", "AUTH"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

// The text with the user part of each "scheme://user@host" replaced. The user part is
// everything between "://" and the last "@" before the next white space or quote: a
// password may hold "/", "?" or "#" unescaped, and the host's end cannot be told from them.
std::string withoutUrlUsers(std::string_view text) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", from)) {
    const std::size_t user = scheme + 3;
    const std::size_t wordEnd = std::min(text.find_first_of(" \t\r\n\v\f\"'", user), text.size());
    const std::size_t at = text.substr(user, wordEnd - user).rfind('@');
    result.append(text.substr(from, user - from));
    if (at == std::string_view::npos) {
      from = user;
      continue;
    }
    result.append(kRedacted);
    from = user + at;
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace

wxString newestSettingsWithoutSavedPasswords(const wxString& settingsText, std::size_t maxBytes) {
  // The newest lines kept so far, with their sizes in UTF-8.
  std::deque<std::pair<wxString, std::size_t>> kept;
  std::size_t keptBytes = 0;
  IniDocument::readLines(settingsText, [&](const IniDocument::Line& line) {
    if (line.isEntry(kSavedPasswordsKey)) return;
    const std::size_t bytes = utf8WithReplacementCharacters(line.text).size();
    kept.emplace_back(line.text, bytes);
    keptBytes += bytes;
    while (keptBytes > maxBytes) {
      keptBytes -= kept.front().second;
      kept.pop_front();
    }
  });
  wxString copy;
  for (const auto& [text, bytes] : kept) copy += text;
  return copy;
}

std::string withoutSecrets(const std::string& environmentRecords) {
  std::string result;
  result.reserve(environmentRecords.size());
  std::size_t start = 0;
  while (start < environmentRecords.size()) {
    // Whole records, never lines: a value may span lines (a private key), and each of its
    // lines must go with its name.
    const std::size_t terminator =
        std::min(environmentRecords.find('\0', start), environmentRecords.size());
    const std::string_view record(environmentRecords.data() + start, terminator - start);
    const std::size_t equals = record.find('=');
    if (equals != std::string_view::npos && namesSecret(record.substr(0, equals))) {
      result.append(record.substr(0, equals + 1)).append(kRedacted);
    } else {
      result.append(withoutUrlUsers(record));
    }
    // A record cut at the output limit has no terminator, and gets no line end either.
    if (terminator < environmentRecords.size()) result += '\n';
    start = terminator + 1;
  }
  return result;
}
