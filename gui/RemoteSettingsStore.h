#pragma once
#include "core/SettingsStore.h"

// The one road of every request the front end sends that may change the service's settings:
// the settings words, the forwarded changes ("EVT," and a payload whose handlers write one)
// and the switches the service flips ("AUTOFIND" and the like). The change was stored only
// when the service answers "OK". Any other answer is its refusal ("ERROR: <reason>"), and so
// is no answer at all: the front end cannot tell whether such a change was stored, and a
// caller that took it for stored would show a setting the service may not hold. A refusal is
// recorded as the desktop's own settings record one (SettingsRefusalWatch): an error of the
// reason alone, "ERROR: " taken off, kept by the calling thread's watch, so that the log and
// a dialog's decision read the same whether the engine runs here or in the service. Any
// thread; waits at most the operation time limit.
SettingsWrite askServiceToStore(const wxString& request);

// The settings of a running service, for its desktop front end: every operation is one
// request on the command socket ("CONFIG_WRITE_STRING,<key>,<value>" and the like), and the
// service's own store decides. A write is stored only when the service answers "OK"; its
// refusal ("ERROR: Cannot store the setting ...") gives the reason, and is recorded as the
// desktop's own settings record a refusal (askServiceToStore). Without an answer a write
// fails and a read gives nothing: false, an empty text or 0 (raised to a positive minimum).
// The socket has no request for several settings at once: writeAll writes them one by one and
// stops at the first refusal, those before it staying stored. Any thread.
class RemoteSettingsStore : public SettingsStore {
 public:
  SettingsWrite writeString(const wxString& key, const wxString& value) override;
  SettingsWrite writeBool(const wxString& key, bool value) override;
  SettingsWrite writeInt(const wxString& key, std::int32_t value, bool flush) override;
  SettingsWrite writeAll(const SettingValues& values) override;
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
  SettingsWrite reset() override;
};
