#include "SavedDevicePasswords.h"

#include <wx/log.h>

#include <vector>

#include "core/SettingsStore.h"

namespace {

wxString entryName(const wxString& hubName, std::uint32_t address) {
  return wxString::Format("%s.%u", hubName, address);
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

// Where `text` first begins a token of the value, or npos.
std::size_t findTokenStart(const wxString& value, const wxString& text) {
  for (std::size_t at = value.find(text); at != wxString::npos; at = value.find(text, at + 1)) {
    if (at == 0 || value[at - 1] == ',') return at;
  }
  return wxString::npos;
}

}  // namespace

SavedDevicePasswords::SavedDevicePasswords(SettingsStore& settingsStore,
                                           const wxString& configDirectory)
    : settings(settingsStore), protector(configDirectory) {}

wxString SavedDevicePasswords::find(const wxString& hubName, std::uint32_t address) const {
  wxString value;
  if (hubName.empty() || !settings.readString(kSettingsKey, value)) return wxString();
  const std::vector<wxString> tokens = tokensOf(value);
  const wxString name = entryName(hubName, address);
  for (std::size_t i = 0; i < tokens.size(); i += 2) {
    if (!tokens[i].IsSameAs(name, false)) continue;
    if (i + 1 == tokens.size()) return wxString();
    return protector.decrypt(tokens[i + 1]).value_or(tokens[i + 1]);
  }
  return wxString();
}

void SavedDevicePasswords::store(const wxString& hubName, std::uint32_t address,
                                 const wxString& password) {
  if (hubName.empty()) return;
  wxString value;
  settings.readString(kSettingsKey, value);
  std::vector<wxString> tokens = tokensOf(value);
  const wxString name = entryName(hubName, address);
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    if (tokens[i] == name && protector.decrypt(tokens[i + 1]).value_or(tokens[i + 1]) == password)
      return;
  }
  const std::optional<wxString> sealed = protector.encrypt(password);
  if (tokens.size() % 2 != 0) tokens.pop_back();
  if (!sealed || !sealClearPasswords(tokens)) {
    wxLogError("The device password for %s is not saved, since it cannot be protected", name);
    return;
  }
  tokens.push_back(name);
  tokens.push_back(*sealed);
  settings.writeString(kSettingsKey, joined(tokens));
}

void SavedDevicePasswords::remove(const wxString& hubName, std::uint32_t address) {
  wxString value;
  if (hubName.empty() || !settings.readString(kSettingsKey, value)) return;
  const wxString entryStart = entryName(hubName, address) + ",";
  const std::size_t start = findTokenStart(value, entryStart);
  if (start == wxString::npos) return;
  const std::size_t passwordEnd = value.find(',', start + entryStart.length());
  wxString before = value.Left(start);
  if (before.EndsWith(",")) before.RemoveLast();
  wxString remaining = before;
  if (passwordEnd != wxString::npos) {
    const wxString after = value.Mid(passwordEnd + 1);
    remaining = start == 0 ? after : before + "," + after;
  }
  // Forgetting a password must work even when no key is at hand: then the entries left
  // are written back as they were.
  std::vector<wxString> tokens = tokensOf(remaining);
  if (sealClearPasswords(tokens)) remaining = joined(tokens);
  settings.writeString(kSettingsKey, remaining);
}

void SavedDevicePasswords::clear() { settings.writeString(kSettingsKey, wxString()); }

bool SavedDevicePasswords::sealClearPasswords(std::vector<wxString>& tokens) const {
  for (std::size_t i = 1; i < tokens.size(); i += 2) {
    if (protector.decrypt(tokens[i])) continue;
    const std::optional<wxString> sealed = protector.encrypt(tokens[i]);
    if (!sealed) return false;
    tokens[i] = *sealed;
  }
  return true;
}
