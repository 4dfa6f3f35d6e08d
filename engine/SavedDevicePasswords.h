#pragma once
// The device passwords that the user asked to keep, so that the engine can answer a hub's
// password request by itself. They live in one settings value, "/General/PresavedPasswords":
// entries "<hub>.<address>,<password>" joined by ",", read as a token list taken in pairs
// (an empty token between two commas counts, a trailing "," adds none). Each password field
// is kept in the form PasswordProtector seals; a field that does not open is a password that
// an earlier version wrote in clear: it is used as it is, and sealed the next time the value
// is written. Passwords never reach the log.
//
// Hub names are the qualified hub names, resolved by the caller; an empty name finds and
// writes nothing.
//
// Threads: the engine's main thread. Each operation reads the value and writes it back
// through separate settings calls, so two callers at once could lose one's change.
#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "PasswordProtector.h"

class SettingsStore;

class SavedDevicePasswords {
 public:
  static constexpr const char* kSettingsKey = "/General/PresavedPasswords";

  SavedDevicePasswords(SettingsStore& settings, const wxString& configDirectory);

  // The password of the first entry whose name matches, ignoring case; empty when there is
  // none, or when the matching name is the last token, with no password after it.
  wxString find(const wxString& hubName, std::uint32_t address) const;
  // Appends an entry, unless one with this exact name already holds this password. Nothing
  // is written when the password cannot be protected (logged): it is never kept in clear.
  // A last name with no password after it is dropped, so the new entry stays a pair.
  void store(const wxString& hubName, std::uint32_t address, const wxString& password);
  // Takes out the entry at the first place where the text "<hub>.<address>," begins a
  // token, compared exactly (letter case included); writes nothing when there is none.
  void remove(const wxString& hubName, std::uint32_t address);
  // Forgets every saved password: the value becomes empty.
  void clear();

 private:
  // Seals, in place, every password field that does not open yet; false when one cannot be
  // sealed.
  bool sealClearPasswords(std::vector<wxString>& tokens) const;

  SettingsStore& settings;
  PasswordProtector protector;
};
