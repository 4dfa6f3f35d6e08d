#include "ConfigStore.h"

#include <wx/log.h>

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

SettingsWrite ConfigStore::flushLocked() {
  if (!dirty) return SettingsWrite::stored();
  if (!unreadable.empty()) {
    return refused(wxString::Format("Not writing the settings file %s: it could not be read (%s)",
                                    filePath, unreadable));
  }
  // A text that cannot be encoded would come out empty: the file would lose every setting.
  const std::optional<std::string> bytes = utf8FromText(document.text());
  if (!bytes) {
    return refused(wxString::Format(
        "Cannot write the settings file %s: a setting holds a character that has no UTF-8 "
        "form; the file is left as it was",
        filePath));
  }
  AtomicFileReplacement replacement(filePath, kSettingsMode);
  if (!replacement.write(bytes->data(), bytes->size()) || !replacement.commit()) {
    return refused(
        wxString::Format("Cannot write the settings file %s: %s", filePath, replacement.error()));
  }
  dirty = false;
  return SettingsWrite::stored();
}

SettingsWrite ConfigStore::refused(const wxString& reason) {
  wxLogError("%s", reason);
  const SettingsWrite refusal = SettingsWrite::refused(reason);
  SettingsRefusalWatch::note(refusal);
  return refusal;
}

SettingsWrite ConfigStore::readableAtStart(std::size_t textBytes, const wxString& change) const {
  if (textBytes <= largestFile) return SettingsWrite::stored();
  return refused(wxString::Format(
      "Cannot %s: the settings file would grow to %zu bytes, more than the %zu bytes read at a "
      "start; the settings are left as they were",
      change, textBytes, largestFile));
}

bool ConfigStore::flush() {
  Lock lock(mutex);
  return static_cast<bool>(flushLocked());
}

bool ConfigStore::deleteGroups(std::initializer_list<const char*> groups) {
  Lock lock(mutex);
  IniDocument remaining = document;
  bool removed = false;
  for (const char* group : groups) removed = remaining.removeGroup(group) || removed;
  if (removed) {
    // Only a document read from a file its own form outgrows can still be too large.
    if (!readableAtStart(remaining.textBytes(), "remove the settings groups")) return false;
    document = std::move(remaining);
    dirty = true;
  }
  return static_cast<bool>(flushLocked());
}

SettingsWrite ConfigStore::write(const SettingValues& values) {
  // Every value is checked before any is set, so that a refusal leaves all of them as they were
  // and nothing a flush could not write back stays in memory.
  wxString keys;
  for (const auto& [key, value] : values) {
    // Such a key could not be shown in the reason either.
    if (!isUnicodeText(key)) {
      return refused("Cannot store a setting whose key holds a character that has no UTF-8 form");
    }
    if (!IniDocument::storable(key)) {
      return refused(wxString::Format(
          "Cannot store the setting %s: it names no entry, or holds a control character", key));
    }
    if (!isUnicodeText(value)) {
      return refused(wxString::Format(
          "Cannot store the setting %s: its value holds a character that has no UTF-8 form", key));
    }
    keys += (keys.empty() ? "" : ", ") + key;
  }
  const SettingsWrite fits =
      readableAtStart(document.textBytesAfterSetting(values),
                      (values.size() == 1 ? "store the setting " : "store the settings ") + keys);
  if (!fits) return fits;
  for (const auto& [key, value] : values) {
    if (document.set(key, value)) dirty = true;
  }
  return SettingsWrite::stored();
}

SettingsWrite ConfigStore::writeString(const wxString& key, const wxString& value) {
  return writeAll({{key, value}});
}

SettingsWrite ConfigStore::writeAll(const SettingValues& values) {
  Lock lock(mutex);
  const SettingsWrite written = write(values);
  return written ? flushLocked() : written;
}

SettingsWrite ConfigStore::writeBool(const wxString& key, bool value) {
  return writeString(key, value ? "1" : "0");
}

SettingsWrite ConfigStore::writeInt(const wxString& key, std::int32_t value, bool flush) {
  Lock lock(mutex);
  const SettingsWrite written = write({{key, wxString::Format("%ld", static_cast<long>(value))}});
  return written && flush ? flushLocked() : written;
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

void ConfigStore::reset() {
  Lock lock(mutex);
  document.clear();
  dirty = false;
  unreadable.clear();
  wxString error;
  if (!removeFileThroughDirectory(filePath, error)) {
    wxLogError("Cannot delete the settings file %s: %s", filePath, error);
  }
}
