/*
 * Runs a multicast DNS search on a worker thread and posts each answering hub with a transport
 * ready to connect. One pass sends a single query, then listens for a fixed number of wait cycles,
 * reading the sockets that have data. Switching on, switching off and restarting go through the
 * same pair of start and stop helpers, which keep at most one search thread alive. The settings
 * object is shared with the passes, so the constructor fills it before the first one starts.
 */
#include "LiteLookupService.h"

#include <sys/socket.h>
#include <wx/log.h>

#include <algorithm>
#include <system_error>

#include "core/EventBus.h"
#include "core/Language.h"
#include "discovery/mdns/LiteLocalResolver.h"
#include "discovery/mdns/LiteLookupSettings.h"
#include "discovery/mdns/MdnsSocketSet.h"
#include "hub/AddressResolution.h"
#include "hub/EngineServices.h"
#include "hub/TCPTransport.h"

namespace {

constexpr std::size_t kMaxQueryName = 127;
constexpr int kMinLookupTimeout = 4;
// The upper bound keeps a resolution, which waits this plus one seconds, from holding a
// connect thread for long.
constexpr int kMaxLookupTimeout = 30;
// A flood from the network may neither hold a pass nor create connections without limit.
constexpr int kMaxDatagramsPerCycle = 64;
constexpr std::size_t kMaxHubsPerPass = 32;

}  // namespace

LiteLookupService::LiteLookupService(EngineServices* app, const wxString& serviceName,
                                     const wxString& text, const wxString& type)
    : LookupService(app, serviceName, text), serviceType(type) {
  LiteLookupSettings& settings = liteLookupSettings();
  // Kept between 4 and 30: a configured 120 becomes 30, which gives a pass 31 wait cycles.
  settings.lookupTimeout =
      std::min(application->configReadIntMin("/General/BonjourLookupTimeout", kMinLookupTimeout,
                                             kMinLookupTimeout),
               kMaxLookupTimeout);
  settings.useIpv6Records = application->configReadBool("/General/BonjourIPv6", true);
  setLocalNameResolver(resolveLocalName);
  if (autoFindOn()) start();
}

LiteLookupService::~LiteLookupService() {
  // The thread runs a member function that reads serviceType, so it must be joined before the
  // members are destroyed.
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  stopLookupThread();
}

bool LiteLookupService::autoFindOn() {
  return application->configReadBool("/General/AutoFind", application->autoFind);
}

void LiteLookupService::start() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  // The flag records whether the search is switched on, not whether a pass is running. After a
  // pass has ended by itself, another start does nothing, and a settings change is what begins the
  // next pass.
  if (!stopped) return;
  startLookupThread();
  stopped = false;
  wxLogMessage("Auto-find (%s) on", name);
}

void LiteLookupService::stop() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (stopped) return;
  stopLookupThread();
  wxLogMessage("Auto-find (%s) stopped", name);
  stopped = true;
}

void LiteLookupService::settingsChanged() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (!autoFindOn() || stopped) return;
  // The old thread has to be joined first: assigning to a std::thread that is still joinable ends
  // the process.
  stopLookupThread();
  startLookupThread();
}

void LiteLookupService::startLookupThread() {
  // Reset only when no earlier pass is running, since it would cancel that pass's stop request. If
  // the thread cannot be created, the service still counts as on, and the next settings change
  // tries again.
  stopRequested = false;
  try {
    lookupThread = std::thread(&LiteLookupService::searchThread, this);
  } catch (const std::system_error& error) {
    wxLogMessage("Auto-find (%s) cannot search: %s", name, error.what());
  }
}

// Joins while the caller holds stateMutex, so code that runs in a pass must not take that mutex.
void LiteLookupService::stopLookupThread() {
  stopRequested = true;
  if (lookupThread.joinable()) lookupThread.join();
}

void LiteLookupService::searchThread() {
  LiteLookupSettings& settings = liteLookupSettings();
  settings.useAllHubAddresses = application->configReadBool("/General/UseAllHubAddresses", false);
  const bool first = settings.firstSearch;
  if (first) postEventText<EVT_LOOKUP_STATUS_TEXT>(translate("PLEASE_WAIT_SEARCHING_HUBS"));
  // "_remoxa._tcp" becomes "_remoxa._tcp.local.", cut off at 127 bytes.
  runPass((std::string(serviceType.utf8_str()) + ".local.").substr(0, kMaxQueryName));
  // Posted even when no socket could be opened or the pass was stopped, because the connection
  // manager reports its unlinked hubs on this event.
  postPassEnded();
  if (first) {
    postEventText<EVT_LOOKUP_STATUS_TEXT>(wxString());
    settings.firstSearch = false;
  }
}

void LiteLookupService::runPass(const std::string& queryName) {
  const LiteLookupSettings& settings = liteLookupSettings();
  MdnsSocketSet sockets;
  if (sockets.openClientSockets(0, NetworkInterfaces()) == 0) {
    wxLogMessage("Failed to open any client lookup sockets");
    return;
  }
  if (sockets.openServiceSockets() == 0) {
    wxLogMessage("Failed to open any service lookup sockets");
    return;
  }
  const std::uint16_t queryId = sockets.sendQuery({{mdnswire::kTypePtr, queryName}});
  const LiteAddressRules rules{settings.useIpv6Records, settings.useAllHubAddresses};
  ReportedHubs reported;
  // One more than the timeout, so the minimum of 4 gives five waits. The stop request is checked
  // between waits, which is why stopping can take up to one cycle.
  const int cycles = settings.lookupTimeout + 1;
  for (int cycle = 0; cycle < cycles && !stopRequested; ++cycle) {
    if (!sockets.waitReadable(settings.cycle.load())) break;
    for (int index = 0; index < sockets.size(); ++index) {
      if (sockets.readable(index)) readSocket(sockets.socket(index), queryId, rules, reported);
    }
  }
}

// Reads one socket until a receive fails or yields nothing, a datagram is not accepted or holds no
// records, the limit of 64 is reached, or a stop is requested. The other sockets then get their
// turn.
void LiteLookupService::readSocket(int socket, std::uint16_t queryId, const LiteAddressRules& rules,
                                   ReportedHubs& reported) {
  std::uint8_t buffer[mdnswire::kDatagramSize];
  for (int datagrams = 0; datagrams < kMaxDatagramsPerCycle && !stopRequested; ++datagrams) {
    const ssize_t size = recv(socket, buffer, sizeof buffer, 0);
    if (size <= 0) return;
    const auto datagram = readHubDatagram(buffer, static_cast<std::size_t>(size), queryId, rules);
    if (!datagram) return;
    for (const LiteFoundHub& hub : datagram->hubs) reportHub(hub, reported);
    if (datagram->records == 0) return;
  }
}

void LiteLookupService::reportHub(const LiteFoundHub& hub, ReportedHubs& reported) {
  const auto key = std::make_tuple(hub.target, hub.port, hub.serial());
  if (reported.count(key) == 0) {
    // The limit applies to different hubs, not to reports. With 32 keys in the set a new hub is
    // dropped, while one already in it is posted again, and the connection manager turns it away
    // if it is already linked.
    if (reported.size() >= kMaxHubsPerPass) return;
    reported.insert(key);
  }
  // Always TLS, and the SRV target rather than the address, so the transport resolves
  // the name itself.
  postHubFound(std::make_unique<TCPTransport>(-1, application, hub.target, hub.port, true), hub.hubAddressText());
}
