#pragma once
#include <wx/string.h>

#include <cstdint>

#include "SettingValues.h"
#include "SettingsWrite.h"

// The settings file, as the engine keeps it (ConfigStore) or as the desktop front end reaches
// a running service's (one socket command each). Keys are paths such as "/General/AutoFind".
// Any thread; the implementation serialises the operations.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // String and boolean writes reach the file at once; an integer write only when `flush` is
  // set. A refused write says why and changes nothing; an integer written without a flush is
  // held until a later flush (see ConfigStore).
  virtual SettingsWrite writeString(const wxString& key, const wxString& value) = 0;
  virtual SettingsWrite writeBool(const wxString& key, bool value) = 0;
  virtual SettingsWrite writeInt(const wxString& key, std::int32_t value, bool flush) = 0;
  // Settings that belong together (a pair of limits, the rules one event switches off): stored
  // all, reaching the file at once, or refused with none of them changed where the
  // implementation can check them together.
  virtual SettingsWrite writeAll(const SettingValues& values) = 0;
  // True when the key exists; otherwise `value` is left as it was.
  virtual bool readString(const wxString& key, wxString& value) = 0;
  // True when the key exists; otherwise `value` becomes the default.
  virtual bool readStringDefault(const wxString& key, wxString& value,
                                 const wxString& defaultValue) = 0;
  virtual wxString readStringValue(const wxString& key, const wxString& defaultValue) = 0;
  virtual bool readLong(const wxString& key, long& value, long defaultValue) = 0;
  virtual long readLongValue(const wxString& key, long defaultValue) = 0;
  // A value below the minimum reads as the minimum; the file keeps what it holds.
  virtual long readLongMin(const wxString& key, long defaultValue, long minimum) = 0;
  virtual int readIntValue(const wxString& key, int defaultValue) = 0;
  virtual int readIntMin(const wxString& key, int defaultValue, int minimum) = 0;
  virtual bool readBool(const wxString& key, bool defaultValue) = 0;
  // Deletes every setting and the file; refused, changing nothing, when the file stays.
  virtual SettingsWrite reset() = 0;
};
