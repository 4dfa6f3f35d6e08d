#include "ConfigStore.h"

#include <climits>
#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/log.h>

#include "FileOwnership.h"

using Lock = std::lock_guard<std::recursive_mutex>;

ConfigStore::ConfigStore(const wxString& path)
    : filePath(path),
      config(std::make_unique<wxFileConfig>(wxString(), wxString(), path, wxString(),
                                            wxCONFIG_USE_LOCAL_FILE, wxConvAuto())) {
  // Values come from hubs and users (names, nicknames); "$HOME" in one is text, not a
  // reference to this process's environment.
  config->SetExpandEnvVars(false);
}

ConfigStore::~ConfigStore() = default;

bool ConfigStore::flushLocked() {
  if (config->Flush()) {
    // The flush put a new file in place, owned by whoever runs this; under sudo that is
    // root, and the settings in the user's home must stay the user's.
    chownToInvokingUser(filePath);
    return true;
  }
  wxLogError("Cannot write the settings file %s", filePath);
  return false;
}

bool ConfigStore::flush() {
  Lock lock(mutex);
  return flushLocked();
}

bool ConfigStore::deleteGroups(std::initializer_list<const char*> groups) {
  Lock lock(mutex);
  for (const char* group : groups) config->DeleteGroup(group);
  return flushLocked();
}

bool ConfigStore::writeString(const wxString& key, const wxString& value) {
  Lock lock(mutex);
  return config->Write(key, value) && flushLocked();
}

bool ConfigStore::writeBool(const wxString& key, bool value) {
  Lock lock(mutex);
  return config->Write(key, value ? 1L : 0L) && flushLocked();
}

bool ConfigStore::writeInt(const wxString& key, std::int32_t value, bool flush) {
  Lock lock(mutex);
  if (!config->Write(key, static_cast<long>(value))) return false;
  return !flush || flushLocked();
}

bool ConfigStore::readString(const wxString& key, wxString& value) {
  Lock lock(mutex);
  wxString stored;
  if (!config->Read(key, &stored)) return false;
  value = stored;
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
  long stored = 0;
  if (config->Read(key, &stored)) {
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
  // Read as a long and range-checked here: the framework's int read asserts on overflow.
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
  config->DeleteAll();
  flushLocked();
}
