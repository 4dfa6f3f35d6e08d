#include "SavedDevicePasswords.h"

#include <wx/log.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/SettingsRefusalWatch.h"
#include "core/SettingsStore.h"

namespace {

// The name token of a device, as it is written and compared.
wxString entryName(const wxString& hubName, std::uint32_t address) {
  wxString name;
  for (const wxUniChar character : wxString::Format("%s.%u", hubName, address)) {
    if (character == '%') {
      name += "%25";
    } else if (character == ',') {
      name += "%2C";
    } else {
      name += character;
    }
  }
  return name;
}

std::vector<wxString> tokensOf(const wxString& value) {
  std::vector<wxString> tokens;
  std::size_t start = 0;
  while (start < value.length()) {
    const std::size_t comma = value.find(',', start);
    if (comma == wxString::npos) {
      tokens.push_back(value.Mid(start));
      break;
    }
    tokens.push_back(value.Mid(start, comma - start));
    start = comma + 1;
  }
  return tokens;
}

wxString joined(const std::vector<wxString>& tokens) {
  wxString value;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) value += ",";
    value += tokens[i];
  }
  return value;
}

// The index of the first name token at or after `from` (an even index) that matches `name`,
// or npos. The last token counts as a name even with no password after it.
std::size_t findEntry(const std::vector<wxString>& tokens, const wxString& name,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < tokens.size(); i += 2) {
    if (tokens[i] == name) return i;
  }
  return wxString::npos;
}

// A last name with no password after it would pair with whatever is appended next.
void keepWholePairs(std::vector<wxString>& tokens) {
  if (tokens.size() % 2 != 0) tokens.pop_back();
}

}  // namespace

SavedDevicePasswords::SavedDevicePasswords(SettingsStore& settingsStore,
                                           const wxString& configDirectory)
    : settings(settingsStore), protector(configDirectory) {}

wxString SavedDevicePasswords::find(const wxString& hubName, std::uint32_t address) const {
  wxString value;
  if (hubName.empty() || !settings.readString(kSettingsKey, value)) return wxString();
  const std::vector<wxString> tokens = tokensOf(value);
  const std::size_t entry = findEntry(tokens, entryName(hubName, address));
  if (entry == wxString::npos || entry + 1 == tokens.size()) return wxString();
  // With the key unreadable (the protector has logged why) the field may be sealed, and its
  // text must not go to the hub as the password.
  return opened(tokens[entry + 1]).value_or(wxString());
}

SettingsWrite SavedDevicePasswords::store(const wxString& hubName, std::uint32_t address,
                                          const wxString& password) {
  if (hubName.empty()) return SettingsWrite::stored();
  wxString value;
  settings.readString(kSettingsKey, value);
  std::vector<wxString> tokens = tokensOf(value);
  keepWholePairs(tokens);
  const wxString name = entryName(hubName, address);
  const std::size_t first = findEntry(tokens, name);
  if (first != wxString::npos && opened(tokens[first + 1]) == password) {
    return SettingsWrite::stored();
  }

  const std::optional<wxString> sealed = protector.encrypt(password);
  if (!sealed || !sealClearPasswords(tokens)) {
    return SettingsRefusalWatch::record(wxString::Format(
        "The device password for %s is not saved, since it cannot be protected", name));
  }
  if (first == wxString::npos) {
    tokens.push_back(name);
    tokens.push_back(*sealed);
  } else {
    tokens[first + 1] = *sealed;
    for (std::size_t later = findEntry(tokens, name, first + 2); later != wxString::npos;
         later = findEntry(tokens, name, later)) {
      tokens.erase(tokens.begin() + later, tokens.begin() + later + 2);
    }
  }
  return settings.writeString(kSettingsKey, joined(tokens));
}

bool SavedDevicePasswords::remove(const wxString& hubName, std::uint32_t address) {
  wxString value;
  if (hubName.empty() || !settings.readString(kSettingsKey, value)) return true;
  std::vector<wxString> tokens = tokensOf(value);
  const std::size_t entry = findEntry(tokens, entryName(hubName, address));
  if (entry == wxString::npos) return true;
  tokens.erase(tokens.begin() + entry, tokens.begin() + std::min(entry + 2, tokens.size()));
  keepWholePairs(tokens);
  // When the fields cannot all be sealed they are written back as they were: a clear one was
  // in clear before, so nothing new is exposed, and a sealed one is never sealed twice.
  sealClearPasswords(tokens);
  return static_cast<bool>(settings.writeString(kSettingsKey, joined(tokens)));
}

bool SavedDevicePasswords::clear() {
  wxString value;
  // With none saved there is nothing to forget, and nothing a full disk could refuse.
  if (!settings.readString(kSettingsKey, value)) return true;
  return static_cast<bool>(settings.writeString(kSettingsKey, wxString()));
}

std::optional<wxString> SavedDevicePasswords::opened(const wxString& field) const {
  PasswordProtector::Opening opening = protector.decrypt(field);
  switch (opening.outcome) {
    case PasswordProtector::Opening::Outcome::Opened:
      return std::move(opening.password);
    case PasswordProtector::Opening::Outcome::NotSealed:
      return field;
    case PasswordProtector::Opening::Outcome::KeyUnavailable:
      break;
  }
  return std::nullopt;
}

bool SavedDevicePasswords::sealClearPasswords(std::vector<wxString>& tokens) const {
  std::vector<wxString> sealedTokens = tokens;
  for (std::size_t i = 1; i < sealedTokens.size(); i += 2) {
    // Stops at the first field that cannot be told apart, so the key's trouble is logged once.
    const PasswordProtector::Opening::Outcome outcome = protector.decrypt(sealedTokens[i]).outcome;
    if (outcome == PasswordProtector::Opening::Outcome::Opened) continue;
    if (outcome == PasswordProtector::Opening::Outcome::KeyUnavailable) return false;
    const std::optional<wxString> sealed = protector.encrypt(sealedTokens[i]);
    if (!sealed) return false;
    sealedTokens[i] = *sealed;
  }
  tokens.swap(sealedTokens);
  return true;
}
