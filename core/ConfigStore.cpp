#include "ConfigStore.h"

#include <wx/convauto.h>
#include <wx/log.h>

#include <climits>
#include <utility>

#include "AtomicFileReplacement.h"
#include "RegularFileTail.h"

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
  // As the file has always been read: a byte-order mark or UTF-8, else a single-byte text.
  return wxString(file.bytes.data(), wxConvAuto(), file.bytes.size());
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
  // Kept whole while its bytes are written: the buffer may point into it.
  const wxString text = document.text();
  const wxScopedCharBuffer bytes = text.utf8_str();
  AtomicFileReplacement replacement(filePath, kSettingsMode);
  if (!replacement.write(bytes.data(), bytes.length()) || !replacement.commit()) {
    return refused(
        wxString::Format("Cannot write the settings file %s: %s", filePath, replacement.error()));
  }
  dirty = false;
  return SettingsWrite::stored();
}

SettingsWrite ConfigStore::refused(const wxString& reason) {
  wxLogError("%s", reason);
  return SettingsWrite::refused(reason);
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

SettingsWrite ConfigStore::write(const wxString& key, const wxString& value) {
  if (!IniDocument::storable(key)) {
    return refused(wxString::Format(
        "Cannot store the setting %s: it names no entry, or holds a control character", key));
  }
  // Checked before the change, so that nothing a flush could not write back stays in memory.
  const SettingsWrite fits =
      readableAtStart(document.textBytesAfterSet(key, value), "store the setting " + key);
  if (!fits) return fits;
  if (document.set(key, value)) dirty = true;
  return SettingsWrite::stored();
}

SettingsWrite ConfigStore::writeString(const wxString& key, const wxString& value) {
  Lock lock(mutex);
  const SettingsWrite written = write(key, value);
  return written ? flushLocked() : written;
}

SettingsWrite ConfigStore::writeBool(const wxString& key, bool value) {
  return writeString(key, value ? "1" : "0");
}

SettingsWrite ConfigStore::writeInt(const wxString& key, std::int32_t value, bool flush) {
  Lock lock(mutex);
  const SettingsWrite written = write(key, wxString::Format("%ld", static_cast<long>(value)));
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
