#pragma once
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "IniDocument.h"
#include "SettingsStore.h"

// The settings file: an INI file (IniDocument) read once when opened, then kept in memory
// and replaced whole on every flush that has something new to write (AtomicFileReplacement:
// a crash leaves the old file or the new one, and a link planted in the directory redirects
// nothing). The file is made readable by its owner only. Keys are compared exactly. Any
// thread; one recursive mutex serialises every operation, a write together with its flush.
//
// The settings in memory are what the file holds, and what the next start reads: a change
// that does not reach the file (a full disk, an I/O error, a folder that cannot be written or
// is not there) is refused and leaves the settings in memory as they were, so that no read
// shows it and no later flush writes it. The one exception is an integer written without a
// flush: it is kept in memory on purpose, reported stored, and reaches the file with the next
// flush that succeeds. A flush that fails refuses only the write that asked for it; the
// integers waiting before it keep waiting, as their callers were told they are stored. A
// write of what the file holds already (a value, a group deleted that it does not hold)
// changes nothing there: it is stored without writing the file, so that no full disk can
// refuse it, and the integers waiting keep waiting.
//
// A file that is there but cannot be read is never written over: the settings it holds
// would be lost. Every write is then refused, an integer without a flush as well, since none
// could ever reach the file. So is a file that is refused unread: a named pipe, a device or
// anything else but a regular file, one larger than kLargestSettingsFile, and, when a sudo
// caller is involved, a symbolic link (see linkPolicyForSettings); the store then holds no
// setting at all.
//
// Whatever the store writes it reads back at the next start: a change that would take the
// file past the largest file it reads (kLargestSettingsFile) is refused, leaving the file and
// the settings in memory as they were.
//
// Values: booleans are stored as 1 and 0 and read as numbers (0 false, other numbers
// true); a value that is not a number reads as absent and gives the caller's default.
class ConfigStore : public SettingsStore {
 public:
  // The largest settings file that is read; a larger one is refused unread, and no write
  // makes the file larger. No settings file of ours comes anywhere near this size.
  static constexpr std::size_t kLargestSettingsFile = 16u << 20;

  // `largestFile` bounds both what is read and what is written; tests make it small.
  explicit ConfigStore(const wxString& filePath, std::size_t largestFile = kLargestSettingsFile);
  ~ConfigStore() override;
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  const wxString& path() const { return filePath; }
  // The file's text as the store reads it when opened, read again now: empty for a missing
  // file, and for one that cannot or must not be read, with the reason in `whyNot`.
  wxString fileText(wxString& whyNot) const;
  // Why the file that is there was not read, as a sentence for the person and the log (the
  // store logs it when opened); empty when it was read or is missing.
  wxString readFailureNotice();

  // String and boolean writes flush at once. The write is refused (and logged), changing
  // nothing, for a key that no file could hold (a control character in it), for a key or value
  // with a code point that has no UTF-8 form, for a value that would make the file too large to
  // be read, and when the value did not reach the file.
  SettingsWrite writeString(const wxString& key, const wxString& value) override;
  // As writeString for all the values at once: each is checked, and they are checked together
  // against the file's bound, before any is set; then the file is written once.
  SettingsWrite writeAll(const SettingValues& values) override;
  SettingsWrite writeBool(const wxString& key, bool value) override;
  // Flushes only when asked; several writes in a row then cost one rewrite. Without a flush the
  // value waits in memory (see above).
  SettingsWrite writeInt(const wxString& key, std::int32_t value, bool flush) override;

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

  // Deletes every setting and the file itself (through its directory's descriptor). Refused,
  // keeping every setting, when the file cannot be deleted.
  SettingsWrite reset() override;
  // Writes the integers that wait in memory; true when none waits any more.
  bool flush();
  // Deletes each group ("/AutoShare") with every key and group below it, then writes the
  // file once; false, deleting nothing, when the file was not written.
  bool deleteGroups(std::initializer_list<const char*> groups);

 private:
  // Stored when the values may be written: each key and value has a form in the file, and the
  // file stays within its bound.
  SettingsWrite writable(const SettingValues& values) const;
  // Writes `changed` (the settings with a change made) to the file and takes it for the
  // settings once it is there; else the settings stay as they were.
  SettingsWrite commit(IniDocument changed);
  // Stored when a text of that many bytes will be read at the next start; else the refusal of
  // the change (a phrase: "store the setting /General/Note").
  SettingsWrite readableAtStart(std::size_t textBytes, const wxString& change) const;
  // The refusal of every write while the file that is there could not be read.
  SettingsWrite unreadableRefusal() const;
  // Whether the file holds each of these values already.
  bool fileHolds(const SettingValues& values) const;
  // Whether an integer written without a flush has yet to reach the file.
  bool integersWaiting() const;

  std::recursive_mutex mutex;
  const wxString filePath;
  const std::size_t largestFile;
  // The settings: what the file holds, and the integers waiting to reach it.
  IniDocument document;
  // What the file holds, as the store last read or wrote it.
  IniDocument filed;
  // The keys of the integers written without a flush since the file was last written; each
  // waits while the settings hold another value for it than the file does.
  std::vector<wxString> waitingKeys;
  // The file was there but could not be read; the reason.
  wxString unreadable;
};
