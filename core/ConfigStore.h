#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <wx/string.h>

#include "SettingsStore.h"

class wxFileConfig;

// The settings file: an INI file read once when opened, then kept in memory and rewritten
// whole (through a temporary file and a rename) on every flush. Any thread; one recursive
// mutex serialises every operation, a write together with its flush.
//
// Values: booleans are stored as 1 and 0 and read as numbers (0 false, other numbers
// true); a value that is not a number reads as absent and gives the caller's default.
class ConfigStore : public SettingsStore {
 public:
  explicit ConfigStore(const wxString& filePath);
  ~ConfigStore() override;
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  const wxString& path() const { return filePath; }

  // String and boolean writes flush at once. The result is false when the value did not
  // reach the file, so a caller never takes a lost setting for a stored one.
  bool writeString(const wxString& key, const wxString& value) override;
  bool writeBool(const wxString& key, bool value) override;
  // Flushes only when asked; several writes in a row then cost one rewrite.
  bool writeInt(const wxString& key, std::int32_t value, bool flush) override;

  bool readString(const wxString& key, wxString& value) override;
  bool readStringDefault(const wxString& key, wxString& value,
                         const wxString& defaultValue) override;
  wxString readStringValue(const wxString& key, const wxString& defaultValue) override;
  bool readLong(const wxString& key, long& value, long defaultValue) override;
  long readLongValue(const wxString& key, long defaultValue) override;
  long readLongMin(const wxString& key, long defaultValue, long minimum) override;
  int readIntValue(const wxString& key, int defaultValue) override;
  int readIntMin(const wxString& key, int defaultValue, int minimum) override;
  bool readBool(const wxString& key, bool defaultValue) override;

  // Deletes every setting and the file itself.
  void reset() override;
  bool flush();
  // Deletes each group ("/AutoShare") with every key and group below it, then writes the
  // file once.
  bool deleteGroups(std::initializer_list<const char*> groups);

 private:
  bool flushLocked();

  std::recursive_mutex mutex;
  wxString filePath;
  std::unique_ptr<wxFileConfig> config;
};
