#pragma once
// Protects saved device passwords at rest: each one is sealed with AES-256-GCM under a key
// kept in its own file beside the settings file, so that a copy of the settings file (a
// support archive, a backup) reveals no password. The sealed form is standard Base64 of
// IV | ciphertext | tag and holds no ",", so it fits the comma-separated settings value.
//
// The key file holds 32 random bytes, mode 0600. It is made the first time a password is
// sealed, never by opening a value, through its folder's descriptor (AtomicFileReplacement),
// and for a sudo caller it goes to them as the settings file does; a key file that is not a
// regular file or has the wrong size is refused with an error log, and then nothing can be
// sealed or opened.
//
// Threads: any. Every call reads the key file afresh and keeps no state, so a key that
// another process has just made is seen at once.
#include <wx/string.h>

#include <optional>

class PasswordProtector {
 public:
  static constexpr const char* kKeyFileName = "rmxu.key";

  explicit PasswordProtector(const wxString& configDirectory);

  const wxString& keyFilePath() const { return keyPath; }

  // The sealed form of the password, making the key file when there is none yet. Nothing,
  // after an error log of the reason, when no usable key is at hand or the cipher fails: the
  // caller must then not keep the password at all rather than keep it in clear.
  std::optional<wxString> encrypt(const wxString& password) const;
  // What opening a password field found. NotSealed covers a password written in clear and
  // one sealed under another key (a key file that was lost and made again): with no key file
  // at all nothing was ever sealed, so every field is NotSealed then. KeyUnavailable means a
  // key file is there but cannot be read (logged): the field may be sealed or not, so the
  // caller must neither use its text as a password nor seal it again.
  struct Opening {
    enum class Outcome { Opened, NotSealed, KeyUnavailable };
    Outcome outcome;
    wxString password;  // Only with Opened.
  };

  // Reads the key only for a field that has the sealed form's shape, so that clear passwords
  // open (as NotSealed) without one.
  Opening decrypt(const wxString& field) const;

 private:
  wxString keyPath;
};
