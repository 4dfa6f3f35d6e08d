/*
 * Turns argument text and stored list items into values by plain computation, keeping no state;
 * malformed numbers fall back to a default or minimum instead of raising an error.
 */
#include "CommandArguments.h"

#include <wx/tokenzr.h>

#include "core/TextHelpers.h"

namespace {
constexpr size_t kHubIdentifierLength = 22;
constexpr std::int32_t kShortestPeriod = 1;
constexpr std::int32_t kShortestTimeout = 15;
}  // namespace

bool needsToggle(const wxString& current, const wxString& request) {
  if (request.empty()) return true;
  // With `current` empty, "ON" gives true against false and flips; "off" gives false against false
  // and leaves it.
  const bool wantOn = request.IsSameAs("on", false) || request == "1";
  return wantOn != (current == "1");
}

bool isHubIdentifier(const wxString& text) {
  // The two excluded characters keep a 22-character "host:port" or dotted host name from passing
  // as an identifier.
  return text.length() == kHubIdentifierLength && !text.Contains(":") && !text.Contains(".");
}

wxArrayString splitStoredList(const wxString& list) {
  // The tokenizer's default mode keeps empty items inside but adds none after a last comma.
  wxArrayString items;
  wxStringTokenizer tokens(list, ",");
  while (tokens.HasMoreTokens()) items.Add(tokens.GetNextToken());
  return items;
}

StoredHub storedHubOf(const wxString& item) {
  // Searching from the end keeps colons inside the host: "::1:80" splits into "::1" and 80.
  const int colon = item.Find(':', true);
  if (colon == wxNOT_FOUND) return StoredHub{wxString(), toInt(item)};
  const auto at = static_cast<size_t>(colon);
  return StoredHub{item.Left(at), toInt(item.Mid(at + 1))};
}

std::int32_t keepAlivePeriodOf(const wxString& text) {
  const std::int32_t period = toInt(text);
  return period < kShortestPeriod ? kShortestPeriod : period;
}

std::int32_t keepAliveTimeoutOf(const wxString& text) {
  const std::int32_t timeout = toInt(text);
  return timeout < kShortestTimeout ? kShortestTimeout : timeout;
}
