#pragma once
// The device passwords that the user asked to keep, so that the engine can answer a hub's
// password request by itself. They live in one settings value, "/General/PresavedPasswords":
// entries "<hub>.<address>,<password>" joined by ",", read as a token list taken in pairs
// (an empty token between two commas counts, a trailing "," adds none). Finding, storing and
// removing all walk these same pairs, and an entry's name matches "<hub>.<address>" exactly:
// a hub whose name differs only in letter case is another hub, and gets no password of this
// one.
//
// In a name token "%" is written "%25" and "," is written "%2C", so that a hub name holding
// a comma cannot shift the pairs; names are compared in that written form. A name that an
// earlier version wrote holds neither character, so it reads the same either way.
//
// Each password field is kept in the form PasswordProtector seals; a field that does not open
// is a password that an earlier version wrote in clear: it is used as it is, and sealed the
// next time the value is written. When the key file is there but cannot be read, no field can
// be told sealed or clear: none is used as a password nor sealed again. Every write leaves
// whole pairs only. Passwords never reach the log.
//
// Hub names are the qualified hub names, resolved by the caller; an empty name finds and
// writes nothing.
//
// Threads: the engine's main thread. Each operation reads the value and writes it back
// through separate settings calls, so two callers at once could lose one's change.
#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "PasswordProtector.h"
#include "core/SettingsWrite.h"

class SettingsStore;

class SavedDevicePasswords {
 public:
  static constexpr const char* kSettingsKey = "/General/PresavedPasswords";

  SavedDevicePasswords(SettingsStore& settings, const wxString& configDirectory);

  // The password of the first entry whose name matches; empty when there is none, when the
  // matching name is the last token, with no password after it, or when the key cannot be
  // read (logged).
  wxString find(const wxString& hubName, std::uint32_t address) const;
  // Gives the first matching entry this password, in its place, and drops the later entries
  // of that name; appends an entry when none matches. Writes nothing when the first matching
  // entry already holds this password. Refused, writing nothing, when the settings refuse the
  // value, or when the password cannot be protected or a key file is there but cannot be read
  // (a refusal recorded as the settings record theirs): it is never kept in clear.
  SettingsWrite store(const wxString& hubName, std::uint32_t address, const wxString& password);
  // Drops the first matching entry (a matching last name with no password after it counts);
  // writes nothing when there is none. The entries left are sealed when a key is at hand and
  // written back exactly as they were otherwise, so forgetting works without a key. False only
  // when the settings refused the shorter value: the entry is still saved.
  bool remove(const wxString& hubName, std::uint32_t address);
  // Forgets every saved password: the value becomes empty; writes nothing when there is no
  // value. False when the settings refused.
  bool clear();

 private:
  // The password that a field holds: opened when sealed under this directory's key, the
  // field itself when it was written in clear; nothing when the key cannot be read.
  std::optional<wxString> opened(const wxString& field) const;
  // Seals, in place, every password field that does not open yet; false, with every field
  // left as it was, when one cannot be sealed or the key cannot be read to tell it apart.
  bool sealClearPasswords(std::vector<wxString>& tokens) const;

  SettingsStore& settings;
  PasswordProtector protector;
};
