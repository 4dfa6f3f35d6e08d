#include "ConfigStore.h"

#include <wx/convauto.h>
#include <wx/log.h>

#include <climits>

#include "AtomicFileReplacement.h"
#include "RegularFileTail.h"

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// The settings hold device password seals and hub rules: for their owner's eyes only.
constexpr mode_t kSettingsMode = 0600;

// The whole file; an empty text for a missing one. Anything else that keeps it from being
// read is the reason, in `error`. Run through sudo, the file lies in the home of the person
// who ran it, who can put a link to a root-only file, a named pipe or /dev/zero there: a link
// is then refused (a person's own link is followed otherwise), and in every run only a
// regular file of a bounded size is read, without waiting on anything else.
wxString readSettingsFile(const wxString& path, wxString& error) {
  const RegularFileTail file =
      readWholeRegularFile(path, ConfigStore::kLargestSettingsFile, linkPolicyForSettings());
  if (!file.read()) {
    if (file.outcome != RegularFileTail::Outcome::Missing) error = file.reason();
    return wxString();
  }
  // As the file has always been read: a byte-order mark or UTF-8, else a single-byte text.
  return wxString(file.bytes.data(), wxConvAuto(), file.bytes.size());
}

}  // namespace

ConfigStore::ConfigStore(const wxString& path) : filePath(path) {
  const wxString text = readSettingsFile(path, unreadable);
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

bool ConfigStore::flushLocked() {
  if (!dirty) return true;
  if (!unreadable.empty()) {
    wxLogError("Not writing the settings file %s: it could not be read (%s)", filePath, unreadable);
    return false;
  }
  // Kept whole while its bytes are written: the buffer may point into it.
  const wxString text = document.text();
  const wxScopedCharBuffer bytes = text.utf8_str();
  AtomicFileReplacement replacement(filePath, kSettingsMode);
  if (!replacement.write(bytes.data(), bytes.length()) || !replacement.commit()) {
    wxLogError("Cannot write the settings file %s: %s", filePath, replacement.error());
    return false;
  }
  dirty = false;
  return true;
}

bool ConfigStore::flush() {
  Lock lock(mutex);
  return flushLocked();
}

bool ConfigStore::deleteGroups(std::initializer_list<const char*> groups) {
  Lock lock(mutex);
  for (const char* group : groups) {
    if (document.removeGroup(group)) dirty = true;
  }
  return flushLocked();
}

bool ConfigStore::write(const wxString& key, const wxString& value) {
  if (!IniDocument::storable(key)) {
    wxLogError("Cannot store the setting %s: it names no entry, or holds a control character", key);
    return false;
  }
  if (document.set(key, value)) dirty = true;
  return true;
}

bool ConfigStore::writeString(const wxString& key, const wxString& value) {
  Lock lock(mutex);
  return write(key, value) && flushLocked();
}

bool ConfigStore::writeBool(const wxString& key, bool value) {
  Lock lock(mutex);
  return write(key, value ? "1" : "0") && flushLocked();
}

bool ConfigStore::writeInt(const wxString& key, std::int32_t value, bool flush) {
  Lock lock(mutex);
  if (!write(key, wxString::Format("%ld", static_cast<long>(value)))) return false;
  return !flush || flushLocked();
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
