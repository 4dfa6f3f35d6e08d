#pragma once
// How the command words read their arguments and the settings lists they act on. Pure.
#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

// Whether an on/off setting whose value is `current` ("1" is on, anything else off) must
// flip for `request`: an empty request always flips; "on" in any case or "1" asks for on,
// every other text for off.
bool needsToggle(const wxString& current, const wxString& request);

// A hub identifier: 22 characters with neither ":" nor ".".
bool isHubIdentifier(const wxString& text);

// A stored hub list ("host:port" items joined by commas): an empty item at the start or
// between two commas counts, a comma at the very end adds none, an empty list has none.
wxArrayString splitStoredList(const wxString& list);

struct StoredHub {
  wxString host;
  std::int32_t port = 0;
};
// An item of a stored list cut at its last ":": the host before it (empty without one) and
// the number at the start of what follows (of the whole item without one; 0 without digits).
StoredHub storedHubOf(const wxString& item);

// The keep-alive settings as written: at least 1 s between pings, at least 15 s of silence
// before a link is given up; text that is no number counts as 0.
std::int32_t keepAlivePeriodOf(const wxString& text);
std::int32_t keepAliveTimeoutOf(const wxString& text);
