/*
 * Keeps a comma-separated list of hubs in the settings and reports its items as found hubs. Events
 * add an item, remove one or have the whole list reported again; each handler reads the setting
 * afresh, so no copy is held in memory. A short-lived thread only posts the first reload event
 * after the delay, and the list itself is read in that event's handler.
 */
#include "ManualLookupService.h"

#include <wx/tokenzr.h>

#include "core/EventBus.h"
#include "core/TextHelpers.h"
#include "hub/EngineServices.h"
#include "hub/TCPTransport.h"

namespace {

constexpr const char* kKnownHubsKey = "/Settings/ManualHubs";

}  // namespace

ManualLookupService::ManualLookupService(EngineServices* app, std::chrono::milliseconds startupDelay)
    : LookupService(app, "Manual", "Manually specify servers") {
  bindings.bind(EVT_KNOWN_HUB_ADD, &ManualLookupService::addKnownHub, this);
  bindings.bind(EVT_KNOWN_HUBS_RELOAD, &ManualLookupService::handleReload, this);
  bindings.bind(EVT_KNOWN_HUB_REMOVE, &ManualLookupService::handleKnownHubRemove, this);
  // Started after the bindings, so the reload handler is in place before the event can be posted.
  startupThread = std::thread([this, startupDelay] {
    std::unique_lock<std::mutex> lock(startupMutex);
    // The predicate is checked under the lock before waiting, so an end requested before the
    // thread gets here is not missed. It returns true only when the service is ending; a plain
    // timeout goes on to post.
    if (startupWake.wait_for(lock, startupDelay, [this] { return ending; })) return;
    postEvent<EVT_KNOWN_HUBS_RELOAD>();
  });
}

ManualLookupService::~ManualLookupService() {
  {
    // The lock is released before the join, because the waiting thread must take the mutex again
    // to wake and finish.
    std::lock_guard<std::mutex> lock(startupMutex);
    ending = true;
  }
  startupWake.notify_all();
  startupThread.join();
}

wxString ManualLookupService::storedItem(const wxString& host, std::int32_t port) {
  if (port < 1 || port > 65535) return wxString();
  return wxString::Format("%s:%u", host, static_cast<unsigned>(port)).Lower();
}

void ManualLookupService::addKnownHub(wxThreadEvent& event) {
  const auto hub = takePayload<EVT_KNOWN_HUB_ADD>(event);
  if (!hub) return;
  event.Skip();
  const wxString item = storedItem(hub->host, hub->port);
  if (hub->host.empty() || item.empty()) return;
  const wxString list = application->configReadStringValue(kKnownHubsKey, "");
  // The added commas make only whole items match: "a:80" is not found in "aa:80", since ",a:80,"
  // does not occur in ",aa:80,".
  if (("," + list + ",").Lower().Contains("," + item + ",")) return;
  // A hub linked but not listed would be gone at the next start, and no list would show it.
  if (!application->configWriteString(kKnownHubsKey, list.empty() ? item : list + "," + item)) {
    return;
  }
  const bool secure = application->configReadBool("/General/EncryptAll", true);
  postHubFound(std::make_unique<TCPTransport>(-1, application, hub->host, hub->port, secure), item);
}

void ManualLookupService::handleKnownHubRemove(wxThreadEvent& event) {
  const auto hub = takePayload<EVT_KNOWN_HUB_REMOVE>(event);
  if (!hub) return;
  // A hub still listed stays linked: the connection manager, bound before, closes it only
  // when the list let it go.
  if (removeKnownHub(hub->host, hub->port)) event.Skip();
}

// Also true when there was nothing to remove, so the caller passes the event on in that case too.
bool ManualLookupService::removeKnownHub(const wxString& host, std::int32_t port) {
  const wxString item = storedItem(host, port);
  if (item.empty()) return true;
  // Compared ignoring letter case, so an item written by hand in other letters goes too.
  wxString working = ("," + application->configReadStringValue(kKnownHubsKey, "") + ",").Lower();
  // One comma is put back for the two taken out: ",a:1,b:2,c:3," without "b:2" becomes
  // ",a:1,c:3,".
  if (working.Replace("," + item + ",", ",") == 0) return true;
  // Takes off the outer commas added above. If the only item went, a single "," is left and this
  // first step already empties it.
  if (working.EndsWith(",")) working.RemoveLast();
  if (working.StartsWith(",")) working = working.AfterFirst(',');
  return static_cast<bool>(application->configWriteString(kKnownHubsKey, working));
}

void ManualLookupService::reloadKnownHubs() {
  const wxString list = application->configReadStringValue(kKnownHubsKey, "");
  const bool secure = application->configReadBool("/General/EncryptAll", true);
  for (const wxString& piece : wxStringTokenize(list, ",", wxTOKEN_STRTOK)) {
    // The last colon separates the port, so a host may contain colons itself: "fe80::1:5000" gives
    // "fe80::1" and 5000.
    const int colon = piece.Find(':', true);
    if (colon == wxNOT_FOUND) continue;
    const auto port = toWholeInt(piece.Mid(static_cast<size_t>(colon) + 1));
    if (!port) continue;
    postHubFound(std::make_unique<TCPTransport>(-1, application, piece.Left(static_cast<size_t>(colon)), *port, secure),
                 piece);
  }
}

void ManualLookupService::handleReload(wxThreadEvent&) { start(); }
