#pragma once
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "IniDocument.h"
#include "SettingsStore.h"

// The settings file: an INI file (IniDocument) read once when opened, then kept in memory
// and replaced whole on every flush that has something new to write (AtomicFileReplacement:
// a crash leaves the old file or the new one, and a link planted in the directory redirects
// nothing). The file is made readable by its owner only. Keys are compared exactly. Any
// thread; one recursive mutex serialises every operation, a write together with its flush.
//
// A file that is there but cannot be read is never written over: the settings it holds
// would be lost. Writes then keep their values in memory and report failure. So is a file
// that is refused unread: a named pipe, a device or anything else but a regular file, one
// larger than kLargestSettingsFile, and, when a sudo caller is involved, a symbolic link
// (see linkPolicyForSettings); the store then holds no setting at all.
//
// Values: booleans are stored as 1 and 0 and read as numbers (0 false, other numbers
// true); a value that is not a number reads as absent and gives the caller's default.
class ConfigStore : public SettingsStore {
 public:
  // No settings file of ours comes anywhere near this size.
  static constexpr std::size_t kLargestSettingsFile = 16u << 20;

  explicit ConfigStore(const wxString& filePath);
  ~ConfigStore() override;
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  const wxString& path() const { return filePath; }
  // Why the file that is there was not read, as a sentence for the person and the log (the
  // store logs it when opened); empty when it was read or is missing.
  wxString readFailureNotice();

  // String and boolean writes flush at once. The result is false when the value did not
  // reach the file, so a caller never takes a lost setting for a stored one, and for a key
  // that no file could hold (a control character in it).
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

  // Deletes every setting and the file itself (through its directory's descriptor).
  void reset() override;
  bool flush();
  // Deletes each group ("/AutoShare") with every key and group below it, then writes the
  // file once.
  bool deleteGroups(std::initializer_list<const char*> groups);

 private:
  bool flushLocked();
  bool write(const wxString& key, const wxString& value);

  std::recursive_mutex mutex;
  wxString filePath;
  IniDocument document;
  // The document holds what the file does not.
  bool dirty = false;
  // The file was there but could not be read; the reason.
  wxString unreadable;
};
