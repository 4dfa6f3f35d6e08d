#include "ConfigStore.h"

#include <wx/log.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "AtomicFileReplacement.h"
#include "RegularFileTail.h"
#include "SettingsRefusalWatch.h"
#include "TextHelpers.h"
#include "Utf8Text.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// The settings hold device password seals and hub rules: for their owner's eyes only.
constexpr mode_t kSettingsMode = 0600;

}  // namespace

// Run through sudo, the file lies in the home of the person who ran it, who can put a link to
// a root-only file, a named pipe or /dev/zero there: a link is then refused (a person's own
// link is followed otherwise), and in every run only a regular file of a bounded size is
// read, without waiting on anything else.
wxString ConfigStore::fileText(wxString& whyNot) const {
  const RegularFileTail file = readWholeRegularFile(filePath, largestFile, linkPolicyForSettings());
  if (!file.read()) {
    if (file.outcome != RegularFileTail::Outcome::Missing) whyNot = file.reason();
    return wxString();
  }
  // As the file has always been read: a byte-order mark or UTF-8, else a single-byte text;
  // line by line, so that a line another tool wrote in another encoding keeps the rest.
  const std::optional<wxString> text = textFromLineBytes(file.bytes);
  if (!text) whyNot = "its text is not in the encoding its byte-order mark names";
  return text.value_or(wxString());
}

ConfigStore::ConfigStore(const wxString& path, std::size_t largest)
    : filePath(path), largestFile(largest) {
  const wxString text = fileText(unreadable);
  if (!unreadable.empty()) wxLogError("%s", readFailureNotice());
  document = IniDocument::parse(text);
  filed = document;
}

wxString ConfigStore::readFailureNotice() {
  Lock lock(mutex);
  if (unreadable.empty()) return wxString();
  return wxString::Format(
      "Cannot read the settings file %s: %s; running on the default settings, and the file "
      "will not be written over",
      filePath, unreadable);
}

ConfigStore::~ConfigStore() = default;

SettingsWrite ConfigStore::unreadableRefusal() const {
  return SettingsRefusalWatch::record(wxString::Format(
      "Not writing the settings file %s: it could not be read (%s)", filePath, unreadable));
}

SettingsWrite ConfigStore::commit(IniDocument changed) {
  if (!unreadable.empty()) return unreadableRefusal();
  // A text that cannot be encoded would come out empty: the file would lose every setting.
  const std::optional<std::string> bytes = utf8FromText(changed.text());
  if (!bytes) {
    return SettingsRefusalWatch::record(wxString::Format(
        "Cannot write the settings file %s: a setting holds a character that has no UTF-8 "
        "form; the file is left as it was",
        filePath));
  }
  AtomicFileReplacement replacement(filePath, kSettingsMode);
  if (!replacement.write(bytes->data(), bytes->size()) || !replacement.commit()) {
    if (!replacement.placed()) {
      return SettingsRefusalWatch::record(
          wxString::Format("Cannot write the settings file %s: %s", filePath, replacement.error()));
    }
    // The new file is in place, and the next start reads it: the settings follow it.
    wxLogWarning("The settings file %s was written, but may not outlast a power loss: %s",
                 filePath, replacement.error());
  }
  filed = changed;
  document = std::move(changed);
  waitingKeys.clear();
  return SettingsWrite::stored();
}

bool ConfigStore::fileHolds(const SettingValues& values) const {
  return std::all_of(values.begin(), values.end(), [&](const auto& entry) {
    const wxString* held = filed.find(entry.first);
    return held && *held == entry.second;
  });
}

bool ConfigStore::integersWaiting() const {
  return std::any_of(waitingKeys.begin(), waitingKeys.end(), [&](const wxString& key) {
    const wxString* held = filed.find(key);
    const wxString* set = document.find(key);
    return held && set ? *held != *set : held != set;
  });
}

SettingsWrite ConfigStore::readableAtStart(std::size_t textBytes, const wxString& change) const {
  if (textBytes <= largestFile) return SettingsWrite::stored();
  return SettingsRefusalWatch::record(wxString::Format(
      "Cannot %s: the settings file would grow to %zu bytes, more than the %zu bytes read at a "
      "start; the settings are left as they were",
      change, textBytes, largestFile));
}

bool ConfigStore::flush() {
  Lock lock(mutex);
  return !integersWaiting() || static_cast<bool>(commit(document));
}

bool ConfigStore::deleteGroups(std::initializer_list<const char*> groups) {
  Lock lock(mutex);
  IniDocument remaining = document;
  bool fileChanges = false;
  for (const char* group : groups) {
    remaining.removeGroup(group);
    fileChanges = filed.holdsEntriesIn(group) || fileChanges;
  }
  // Groups the file does not hold go from memory alone, with the integers waiting in them;
  // the others keep waiting.
  if (!fileChanges) {
    document = std::move(remaining);
    return true;
  }
  // Only a document read from a file its own form outgrows can still be too large.
  if (!readableAtStart(remaining.textBytes(), "remove the settings groups")) return false;
  return static_cast<bool>(commit(std::move(remaining)));
}

SettingsWrite ConfigStore::writable(const SettingValues& values) const {
  wxString keys;
  for (const auto& [key, value] : values) {
    // Such a key could not be shown in the reason either.
    if (!isUnicodeText(key)) {
      return SettingsRefusalWatch::record(
          "Cannot store a setting whose key holds a character that has no UTF-8 form");
    }
    if (!IniDocument::storable(key)) {
      return SettingsRefusalWatch::record(wxString::Format(
          "Cannot store the setting %s: it names no entry, or holds a control character", key));
    }
    if (!isUnicodeText(value)) {
      return SettingsRefusalWatch::record(wxString::Format(
          "Cannot store the setting %s: its value holds a character that has no UTF-8 form", key));
    }
    keys += (keys.empty() ? "" : ", ") + key;
  }
  return readableAtStart(document.textBytesAfterSetting(values),
                         (values.size() == 1 ? "store the setting " : "store the settings ") + keys);
}

SettingsWrite ConfigStore::writeString(const wxString& key, const wxString& value) {
  return writeAll({{key, value}});
}

SettingsWrite ConfigStore::writeAll(const SettingValues& values) {
  Lock lock(mutex);
  // Every value is checked before any is set, and they are set in a copy that becomes the
  // settings only once the file holds it: a refusal leaves all of them as they were.
  const SettingsWrite allowed = writable(values);
  if (!allowed) return allowed;
  // Values the file holds already are stored without writing it, so that a full disk refuses
  // no write that changes nothing, and the integers waiting elsewhere keep waiting. A waiting
  // integer of one of these keys gives way to the file's value.
  if (fileHolds(values)) {
    for (const auto& [key, value] : values) document.set(key, value);
    return SettingsWrite::stored();
  }
  IniDocument changed = document;
  for (const auto& [key, value] : values) changed.set(key, value);
  return commit(std::move(changed));
}

SettingsWrite ConfigStore::writeBool(const wxString& key, bool value) {
  return writeString(key, value ? "1" : "0");
}

SettingsWrite ConfigStore::writeInt(const wxString& key, std::int32_t value, bool flush) {
  const wxString text = wxString::Format("%ld", static_cast<long>(value));
  if (flush) return writeString(key, text);
  Lock lock(mutex);
  if (!unreadable.empty()) return unreadableRefusal();
  const SettingsWrite allowed = writable({{key, text}});
  if (allowed && document.set(key, text) &&
      std::find(waitingKeys.begin(), waitingKeys.end(), key) == waitingKeys.end()) {
    waitingKeys.push_back(key);
  }
  return allowed;
}

bool ConfigStore::readString(const wxString& key, wxString& value) {
  Lock lock(mutex);
  const wxString* stored = document.find(key);
  if (!stored) return false;
  value = *stored;
  return true;
}

bool ConfigStore::readStringDefault(const wxString& key, wxString& value,
                                    const wxString& defaultValue) {
  Lock lock(mutex);
  if (readString(key, value)) return true;
  value = defaultValue;
  return false;
}

wxString ConfigStore::readStringValue(const wxString& key, const wxString& defaultValue) {
  wxString value;
  readStringDefault(key, value, defaultValue);
  return value;
}

bool ConfigStore::readLong(const wxString& key, long& value, long defaultValue) {
  Lock lock(mutex);
  wxString text;
  long stored = 0;
  // Blanks after the number are allowed, as the file has always been read.
  if (readString(key, text) && text.Trim().ToLong(&stored)) {
    value = stored;
    return true;
  }
  value = defaultValue;
  return false;
}

long ConfigStore::readLongValue(const wxString& key, long defaultValue) {
  long value = 0;
  readLong(key, value, defaultValue);
  return value;
}

long ConfigStore::readLongMin(const wxString& key, long defaultValue, long minimum) {
  const long value = readLongValue(key, defaultValue);
  return value < minimum ? minimum : value;
}

int ConfigStore::readIntValue(const wxString& key, int defaultValue) {
  // A stored number beyond an int counts as absent, as one that is not a number does.
  const long value = readLongValue(key, defaultValue);
  return value < INT_MIN || value > INT_MAX ? defaultValue : static_cast<int>(value);
}

int ConfigStore::readIntMin(const wxString& key, int defaultValue, int minimum) {
  const int value = readIntValue(key, defaultValue);
  return value < minimum ? minimum : value;
}

bool ConfigStore::readBool(const wxString& key, bool defaultValue) {
  long value = 0;
  return readLong(key, value, defaultValue ? 1 : 0) ? value != 0 : defaultValue;
}

SettingsWrite ConfigStore::reset() {
  Lock lock(mutex);
  wxString error;
  // Settings cleared in memory only would come back at the next start, and the next write
  // would take every other one out of the file.
  if (!removeFileThroughDirectory(filePath, error)) {
    return SettingsRefusalWatch::record(wxString::Format(
        "Cannot delete the settings file %s: %s; the settings are left as they were", filePath,
        error));
  }
  document.clear();
  filed.clear();
  waitingKeys.clear();
  unreadable.clear();
  return SettingsWrite::stored();
}
