/*
 * Keeps the list of hidden hubs as one settings string and answers questions about it in two ways.
 * A name is compared with the text of the list, while a numeric address is compared with a cache
 * of resolved addresses. Changes to the list and hourly refreshes only mark that cache as
 * outdated. The next address question then rebuilds it under the mutex, so the resolving is done
 * on the asking thread and not in the event handlers.
 */
#include "HiddenHubService.h"

#include <netinet/in.h>
#include <wx/tokenzr.h>

#include "core/Application.h"
#include "core/EventBus.h"
#include "core/TextHelpers.h"

namespace {

constexpr const char* kHiddenHubsKey = "/Settings/HiddenHubs";
constexpr auto kReloadPeriod = std::chrono::hours(1);

// Builds the form in which items are stored and compared: "Hub-A" with port 5000 becomes
// "hub-a:5000".
wxString itemOf(const wxString& host, std::int32_t port) {
  return wxString::Format("%s:%u", host, static_cast<unsigned>(port)).Lower();
}

// The port is stored in network byte order and is converted here. Other address families give 0,
// which isHiddenAddress treats as no match.
std::uint16_t portOf(const ResolvedAddress& resolved) {
  if (resolved.family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&resolved.address)->sin_port);
  if (resolved.family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&resolved.address)->sin6_port);
  return 0;
}

}  // namespace

// The clock member is declared before lastReloadMark and so is already set when the mark is taken
// from it. Swapping the two declarations would call an empty function.
HiddenHubService::HiddenHubService(Application* app, Clock clock)
    : application(app), now(std::move(clock)), lastReloadMark(now()) {
  bindEvents();
}

HiddenHubService::~HiddenHubService() { unbindEvents(); }

void HiddenHubService::bindEvents() {
  bindings.bind(EVT_LOOKUP_CONTROL, &HiddenHubService::handleLookupStateControl, this);
  bindings.bind(EVT_HIDDEN_HUB_ADD, &HiddenHubService::handleAddHiddenHub, this);
  bindings.bind(EVT_HIDDEN_HUB_REMOVE, &HiddenHubService::handleRemoveHiddenHub, this);
}

void HiddenHubService::unbindEvents() { bindings.unbindAll(); }

void HiddenHubService::reload() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Cleared before the list is read, so a change made while names are being resolved sets it again
  // and leads to another reload.
  reloadNeeded = false;
  std::vector<ResolvedAddress> collected;
  for (const wxString& item : wxStringTokenize(application->configReadStringValue(kHiddenHubsKey, ""), ",",
                                               wxTOKEN_RET_EMPTY_ALL)) {
    // Searches from the end, so an IPv6 host keeps its own colons: "fe80::1:5000" splits into
    // "fe80::1" and 5000. An item without a colon or a whole-number port is skipped.
    const int colon = item.Find(':', true);
    const auto port = colon == wxNOT_FOUND ? std::nullopt : toWholeInt(item.Mid(static_cast<size_t>(colon) + 1));
    if (!port) continue;
    const Resolution resolution = resolveBySystem(item.Left(static_cast<size_t>(colon)), wxString::Format("%d", *port));
    collected.insert(collected.end(), resolution.addresses.begin(), resolution.addresses.end());
  }
  resolvedAddresses = std::move(collected);
}

// The caller that finds the cache outdated resolves all names with the lock held, and other
// address questions wait for it.
bool HiddenHubService::isHiddenAddress(const wxString& address, std::int32_t port) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (reloadNeeded) reload();
  for (const ResolvedAddress& resolved : resolvedAddresses) {
    const wxString text = numericAddress(resolved.address);
    const std::uint16_t resolvedPort = portOf(resolved);
    if (!text.empty() && resolvedPort != 0 && text.IsSameAs(address, false) &&
        static_cast<std::int32_t>(resolvedPort) == port) {
      return true;
    }
  }
  return false;
}

bool HiddenHubService::isHiddenName(const wxString& name, std::int32_t port) {
  // The commas at both ends make only whole items match. Without them, "a:5000" would be found
  // inside "hub-a:5000".
  const wxString list = "," + application->configReadStringValue(kHiddenHubsKey, "").Lower() + ",";
  return list.Contains("," + itemOf(name, port) + ",");
}

void HiddenHubService::handleLookupStateControl(wxThreadEvent& event) {
  const auto control = takePayload<EVT_LOOKUP_CONTROL>(event);
  if (!control) return;
  event.Skip();
  if (control->state != 2) return;
  const auto moment = now();
  // With the mark at 10:00, a refresh at 10:40 changes nothing and one at 11:05 asks for a reload.
  // If a reload is already pending, the mark moves too, so the hour counts from this refresh.
  if (moment - lastReloadMark >= kReloadPeriod) {
    reloadNeeded = true;
    lastReloadMark = moment;
  } else if (reloadNeeded) {
    lastReloadMark = moment;
  }
}

void HiddenHubService::handleAddHiddenHub(wxThreadEvent& event) {
  const auto hub = takePayload<EVT_HIDDEN_HUB_ADD>(event);
  if (!hub) return;
  if (hub->host.empty() || hub->port == 0) {
    // Nothing is stored for an incomplete hub, but the event still goes on to the other handlers.
    event.Skip();
    return;
  }
  const wxString list = application->configReadStringValue(kHiddenHubsKey, "").Lower();
  const wxString item = itemOf(hub->host, hub->port);
  if (!("," + list + ",").Contains("," + item + ",")) {
    // A hub the list refused is not hidden: the connection manager, bound before, keeps its
    // link.
    if (!application->configWriteString(kHiddenHubsKey, list.empty() ? item : list + "," + item)) {
      return;
    }
    reloadNeeded = true;
  }
  event.Skip();
}

void HiddenHubService::handleRemoveHiddenHub(wxThreadEvent& event) {
  const auto hub = takePayload<EVT_HIDDEN_HUB_REMOVE>(event);
  if (!hub) return;
  removeHiddenHub(hub->host, hub->port);
  event.Skip();
}

// Drops every item equal to the given one, along with empty items, and writes the list only if
// something matched. The cache is marked outdated only after a successful write.
void HiddenHubService::removeHiddenHub(const wxString& host, std::int32_t port) {
  if (host.empty() || port == 0) return;
  const wxString item = itemOf(host, port);
  wxString remaining;
  bool found = false;
  for (const wxString& stored :
       wxStringTokenize(application->configReadStringValue(kHiddenHubsKey, "").Lower(), ",", wxTOKEN_STRTOK)) {
    if (stored == item) {
      found = true;
      continue;
    }
    remaining += remaining.empty() ? stored : "," + stored;
  }
  if (!found) return;
  if (application->configWriteString(kHiddenHubsKey, remaining)) reloadNeeded = true;
}
