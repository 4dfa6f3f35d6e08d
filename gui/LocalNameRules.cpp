/*
 * Chooses a prompt's first text by testing the given names for emptiness.
 */
#include "LocalNameRules.h"

wxString initialHubName(const wxString& stored, const wxString& serverName) {
  return stored.empty() ? serverName : stored;
}

wxString initialDeviceName(const wxString& stored, const wxString& localName,
                           const wxString& product) {
  if (!stored.empty()) return stored;
  return localName.empty() ? product : localName;
}

wxString initialGroupName(const wxString& stored, const wxString& localName,
                          const wxString& nickname) {
  // The local name only picks the branch; its own text is never returned.
  return localName.empty() ? nickname : stored;
}
