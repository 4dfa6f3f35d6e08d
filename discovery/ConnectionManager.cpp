/*
 * Holds the map of live hub connections and carries each one from a search result to its removal.
 * Lookup services post found hubs as events. The main-thread handler turns away duplicates and
 * hubs over the limit, then links the rest under a free id. Removal takes two steps: a close event
 * goes out, and the map entry goes only when the connection reports itself closed. Worker threads
 * post events for the periodic search, the certificate warnings and the exit, while the map and
 * its set of discovered ids are shared under one recursive mutex.
 */
#include "ConnectionManager.h"

#include <sys/time.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "HiddenHubService.h"
#include "LiteLookupService.h"
#include "ManualLookupService.h"
#include "core/CertificateFiles.h"
#include "core/EventBus.h"
#include "core/PlatformState.h"
#include "hub/ClientCertificate.h"
#include "hub/Connection.h"
#include "hub/EngineServices.h"
#include "hub/TCPTransport.h"

using Lock = std::lock_guard<std::recursive_mutex>;

ConnectionManager::ConnectionManager(EngineServices* app, ClientDriverSlot& driver)
    : ConnectionManager(app, driver, Timing()) {}

// The order of the steps matters. The handlers are bound before the lookup services exist, because
// creating one may start a search at once. The hidden-hub service comes after the manager's own
// bindings, so its handler for a newly hidden hub runs first and can hold the event back from
// handleCloseByHostPort.
ConnectionManager::ConnectionManager(EngineServices* app, ClientDriverSlot& driver, Timing chosen,
                                     std::size_t discoveredLimit)
    : timing(chosen), driverHolder(driver), application(app), discoveredHubLimit(discoveredLimit) {
  TCPTransport::initOpenSSL();
  const wxString caFile = application->configReadStringValue("/General/SSLCAFile", "");
  if (!caFile.empty()) wxLogMessage("Using SSL CA File %s", caFile);
  bindEvents();
  createLookupServices();
  hiddenHubService = std::make_unique<HiddenHubService>(application);
  autoRefreshThread = std::thread(&ConnectionManager::autoRefreshThreadRoutine, this);
  // Read before the thread below starts, because that thread uses the value without a lock.
  certExpirationWarningDays = application->configReadIntMin("/General/CertExpirationWarningDays", 90, 0);
  certificateExpiryThread = std::thread(&ConnectionManager::certificateExpiryThreadRoutine, this);
}

ConnectionManager::~ConnectionManager() {
  // Only when the exit chain did not run to its end (a manager dropped early): stop the
  // threads, then close every connection still open. Each connection's close is bounded,
  // and the connections leave the map first, so their threads' questions find none.
  stopping = true;
  // Lets a shutdown thread that is still polling return. Without it the join below could last
  // until the shutdown limit, where that thread ends the whole process.
  abandoned = true;
  // Joined first because the shutdown routine itself joins the other two threads. Once it has
  // returned, their joinable checks show what is left to do, and no thread is joined twice.
  if (shutdownThread.joinable()) shutdownThread.join();
  if (autoRefreshThread.joinable()) autoRefreshThread.join();
  if (certificateExpiryThread.joinable()) certificateExpiryThread.join();
  bindings.unbindAll();
  for (auto& service : lookupServices) {
    service->stop();
    service->unbindEvents();
  }
  std::map<std::uint16_t, std::unique_ptr<Connection>> open;
  {
    Lock lock(mutex);
    open.swap(connections);
    discoveredConnections.clear();
  }
  // Destroyed outside the lock, so a connection's thread that waits for the mutex can get it, find
  // no entry and finish.
  open.clear();
  TCPTransport::cleanupOpenSSL();
}

void ConnectionManager::bindEvents() {
  bindings.bind(EVT_HUB_FOUND, &ConnectionManager::onLookupResult, this);
  bindings.bind(EVT_KNOWN_HUB_REMOVE, &ConnectionManager::handleCloseByHostPort, this);
  bindings.bind(EVT_HIDDEN_HUB_ADD, &ConnectionManager::handleCloseByHostPort, this);
  bindings.bind(EVT_CONNECTION_STATE, &ConnectionManager::handleConnectionEvent, this);
  bindings.bind(EVT_STOP_CONNECTIONS, &ConnectionManager::handleStopConnections, this);
  bindings.bind(EVT_AUTO_REFRESH_TICK, &ConnectionManager::handleAutoRefreshTick, this);
  bindings.bind(EVT_CLIENT_ID_CHANGED, &ConnectionManager::handleClientIdChanged, this);
  bindings.bind(EVT_CONNECTIONS_STOPPED, &ConnectionManager::handleConnectionsStopped, this);
}

void ConnectionManager::createLookupServices() {
  lookupServices.push_back(std::make_unique<LiteLookupService>(application, "Bonjour SSL", "Bonjour SSL", "_remoxa._tcp"));
  lookupServices.push_back(std::make_unique<ManualLookupService>(application));
  // Must directly follow the creation of the manual service, since it takes the last element.
  // onLookupResult compares this pointer with the sender of a result to decide whether the hub
  // counts against the limit.
  knownHubsService = lookupServices.back().get();
}

// Handles both kinds of report from a lookup service: the end of a pass, which releases the
// collected warning, and a found hub. A hub that is turned away gets no connection, and this
// handler lets go of its transport on return.
void ConnectionManager::onLookupResult(wxThreadEvent& event) {
  const auto found = takePayload<EVT_HUB_FOUND>(event);
  if (!found) return;
  if (found->passEnded) {
    reportHubsNotLinked();
    return;
  }
  std::shared_ptr<TCPTransport> transport = found->transport;
  if (!transport) return;
  if (application->configReadStringValue("/Settings/ClientId", "").empty()) return;
  if (!transport->isOk()) return;
  const bool discovered = found->lookupService != knownHubsService;
  wxString failure;
  {
    Lock lock(mutex);
    for (const auto& [id, connection] : connections) {
      // Either match is enough, so a hub that both services report, or that a later pass finds
      // again, keeps its one connection.
      if (connection->matchesAddress(found->hubAddress) ||
          connection->matchesHostPort(transport->getHost(), transport->getPort())) {
        return;
      }
    }
    // Tested under the lock that the shutdown thread takes to look for an empty map. Once that
    // thread has seen the map empty, no new connection can slip in behind it.
    if (stopping) return;
    // With a limit of 1024, the hub that would be the 1025th discovered link is only noted. The
    // notes form a set of addresses, so a hub that answers several times in a pass counts once.
    if (discovered && discoveredConnections.size() >= discoveredHubLimit) {
      notLinkedThisPass.insert(found->hubAddress);
      return;
    }
    failure = link(std::move(transport), discovered);
  }
  if (!failure.empty()) wxLogError("Hub %s is not linked: %s", found->hubAddress, failure);
}

// The caller holds the mutex because the id search reads the map. An id counts as live for as long
// as its entry exists, including the time between a close request and the closed report.
wxString ConnectionManager::link(std::shared_ptr<TCPTransport> transport, bool discovered) {
  const auto id = connectionIds.take([this](std::uint16_t candidate) { return connections.count(candidate) != 0; });
  if (!id) return "all 65535 connection ids are in use";
  try {
    // Built completely before it enters the map. If the constructor throws, neither the map nor
    // the discovered set has changed, and the failure goes back as text.
    auto connection = std::make_unique<Connection>(std::move(transport), application, *id, driverHolder, timing.connection);
    connections[*id] = std::move(connection);
  } catch (const std::system_error& error) {
    return wxString::Format("its threads cannot be started (%s)", error.what());
  }
  if (discovered) discoveredConnections.insert(*id);
  return wxString();
}

// Once per search pass, however many of its hubs found no place.
void ConnectionManager::reportHubsNotLinked() {
  if (notLinkedThisPass.empty()) return;
  wxLogWarning("Discovery found more hubs than the %lu it keeps linked; %lu found hubs are not linked",
               static_cast<unsigned long>(discoveredHubLimit), static_cast<unsigned long>(notLinkedThisPass.size()));
  notLinkedThisPass.clear();
}

void ConnectionManager::handleConnectionEvent(wxThreadEvent& event) {
  event.Skip();
  const auto snapshot = takePayload<EVT_CONNECTION_STATE>(event);
  if (!snapshot || snapshot->state != CONN_STATE_CLOSED) return;
  Lock lock(mutex);
  // Destroys the connection and frees its id. For a known hub the second erase finds nothing and
  // does no harm.
  connections.erase(snapshot->connectionId);
  discoveredConnections.erase(snapshot->connectionId);
}

// Serves two events, a known hub taken off the list and a hub newly hidden, and tells them apart
// by the event id. It only posts a close request, so the map is not changed while the loop walks
// it.
void ConnectionManager::handleCloseByHostPort(wxThreadEvent& event) {
  event.Skip();
  const auto hub = event.GetId() == EVT_KNOWN_HUB_REMOVE ? takePayload<EVT_KNOWN_HUB_REMOVE>(event)
                                                         : takePayload<EVT_HIDDEN_HUB_ADD>(event);
  if (!hub) return;
  Lock lock(mutex);
  for (const auto& [id, connection] : connections) {
    if (connection->matchesHostPort(hub->host, hub->port)) {
      postEventNumber<EVT_CLOSE_CONNECTION>(id);
      return;
    }
  }
}

void ConnectionManager::handleClientIdChanged(wxThreadEvent& event) {
  event.Skip();
  // Here -1 takes the place of a single id, as it does in the shutdown routine, which then waits
  // for the whole map to empty.
  postEventNumber<EVT_CLOSE_CONNECTION>(-1);
}

// Runs on the main thread although the timing comes from a worker. The flag is set before the
// refresh event is posted, so whoever handles that event finds it set.
void ConnectionManager::handleAutoRefreshTick(wxThreadEvent&) {
  application->clearConnections = true;
  postEvent<EVT_REFRESH_HUBS>();
}

void ConnectionManager::autoRefreshThreadRoutine() {
  const long period = application->configReadLongMin("/General/AutoRefreshLookupPeriod", 30, 30);
  // Two steps for each second match the default step of 500 ms: a period of 30 gives 60 steps, or
  // 30 seconds. Sleeping in short steps lets the thread notice a stop within one step, and a
  // shorter step in Timing shortens the whole period.
  const auto steps = std::chrono::seconds(period) * 2 / std::chrono::seconds(1);
  while (!stopping) {
    for (long step = 0; step < steps; ++step) {
      std::this_thread::sleep_for(timing.refreshStep);
      if (stopping) return;
    }
    postEvent<EVT_AUTO_REFRESH_TICK>();
  }
}

// Makes a single pass over the pinned certificates and ends. The serial in the messages is the
// file name without its ending, so "1234.pem" gives "1234". A certificate whose dates cannot be
// read is passed over.
void ConnectionManager::certificateExpiryThreadRoutine() {
  const wxString names = application->certList(CertificateFiles::kPinDirectory);
  for (const wxString& name : wxStringTokenize(names, "\r\n", wxTOKEN_STRTOK)) {
    if (!name.EndsWith(".pem")) continue;
    const wxString serial = name.Left(name.length() - 4);
    const wxString pem =
        application->certGet(wxString(CertificateFiles::kPinDirectory) + "/" + name);
    const wxScopedCharBuffer bytes = pem.utf8_str();
    std::tm notBefore{};
    std::tm notAfter{};
    if (!readCertificateDates(bytes.data(), bytes.length(), notBefore, notAfter)) continue;
    // The process runs with TZ empty, so local time is UTC and mktime reads notAfter as UTC.
    const double end = static_cast<double>(std::mktime(&notAfter));
    timeval tv{};
    struct timezone zone {};
    const double now = gettimeofday(&tv, &zone) == 0 ? static_cast<double>(tv.tv_sec) + 60.0 * zone.tz_minuteswest
                                                     : static_cast<double>(std::time(nullptr));
    const double remaining = end - now;
    // Negative or zero once the warning period has begun. With 90 days configured, a certificate
    // that ends in 30 days has a margin of minus 60 days and is reported with "30 days", while one
    // that ends in 100 days has 10 left and stays silent. The day count is cut to whole days, so
    // 36 hours read as 1.
    const double margin = end - (now + certExpirationWarningDays * 86400.0);
    if (remaining <= 0) {
      postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(
          wxString::Format("Certificate for Remoxa Hub %s has expired and needs to be replaced. ", serial), 516));
    } else if (margin <= 0) {
      postEvent<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(MessageBoxEvent(
          wxString::Format("Certificate for Remoxa Hub %s needs to be updated before expiration in %d days. ", serial,
                           static_cast<int>(remaining / 86400)),
          260));
    }
  }
}

void ConnectionManager::handleStopConnections(wxThreadEvent&) {
  // The thread stays joinable even after it has finished, since only the destructor joins it. A
  // second stop request therefore does nothing.
  if (shutdownThread.joinable()) return;
  shutdownThread = std::thread(&ConnectionManager::shutdownThreadRoutine, this, wxLog::GetActiveTarget());
}

// Runs on its own thread because the main thread must stay free to handle the closed events that
// empty the map. The refresh thread is joined before the stop control goes out, so it cannot post
// another tick after it.
void ConnectionManager::shutdownThreadRoutine(wxLog* logTarget) {
  stopping = true;
  if (autoRefreshThread.joinable()) autoRefreshThread.join();
  if (certificateExpiryThread.joinable()) certificateExpiryThread.join();
  LookupStateControlEvent stop;
  stop.state = 1;
  postEvent<EVT_LOOKUP_CONTROL>(stop);
  postEventNumber<EVT_CLOSE_CONNECTION>(-1);
  const auto deadline = std::chrono::steady_clock::now() + timing.shutdownLimit;
  for (;;) {
    wxString open;
    {
      // Held only for the look at the map. The closed handler needs the same mutex between two
      // polls to remove entries.
      Lock lock(mutex);
      if (connections.empty()) break;
      for (const auto& entry : connections) open += wxString::Format(" %u", static_cast<unsigned>(entry.first));
    }
    // Leaves without posting EVT_CONNECTIONS_STOPPED, because the destructor is waiting and closes
    // the remaining connections itself.
    if (abandoned) return;
    if (std::chrono::steady_clock::now() > deadline) endNow(open, logTarget);
    std::this_thread::sleep_for(timing.shutdownPoll);
  }
  postEvent<EVT_CONNECTIONS_STOPPED>();
}

// A record logged on a worker thread waits for the main thread to pass it on, which never
// happens once the process ends here: this thread writes straight to the main thread's log
// target, as it was when the shutdown began.
void ConnectionManager::endNow(const wxString& openConnections, wxLog* logTarget) {
  wxLog::SetThreadActiveTarget(logTarget);
  wxLogError("Connections did not close in time, ending now:%s", openConnections);
  if (logTarget) logTarget->Flush();
  application->flushConfig();
  // Runs no destructors and no exit handlers, so it does not wait for threads that hang. What must
  // survive, the log and the settings, has to be flushed before this call.
  std::_Exit(platformState.exitStatus);
}

void ConnectionManager::handleConnectionsStopped(wxThreadEvent&) {
  // Unbound first, so that results still arriving from a search find no handler while the services
  // are taken down.
  bindings.unbindAll();
  // A search restarted late must not leave a thread on a deleted service: every service is
  // stopped before it goes.
  for (auto& service : lookupServices) {
    service->stop();
    service->unbindEvents();
  }
  lookupServices.clear();
  knownHubsService = nullptr;
  postEvent<EVT_APP_EXIT_READY>();
}

// The callback runs with the mutex held: a slow one holds up the handlers and the other queries,
// and it must not keep the reference after it returns. The mutex is recursive, so the callback may
// call the manager again on the same thread.
bool ConnectionManager::withConnection(std::uint16_t connectionId, const std::function<void(Connection&)>& use) {
  Lock lock(mutex);
  const auto found = connections.find(connectionId);
  if (found == connections.end()) return false;
  use(*found->second);
  return true;
}

// Empty when the id has no live connection, as is the certificate text below.
wxString ConnectionManager::getPeerAddressString(std::uint16_t connectionId) {
  wxString text;
  withConnection(connectionId, [&](Connection& connection) { text = connection.getPeerAddressString(); });
  return text;
}

wxString ConnectionManager::getPeerCertificateText(std::uint16_t connectionId) {
  wxString text;
  withConnection(connectionId, [&](Connection& connection) { text = connection.getPeerCertificateText(); });
  return text;
}

bool ConnectionManager::isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName) {
  const auto portNumber = static_cast<std::int32_t>(port);
  return byName ? hiddenHubService->isHiddenName(hostOrName, portNumber)
                : hiddenHubService->isHiddenAddress(hostOrName, portNumber);
}

// Test and claim in one step. If connections 5 and 8 log in with the same serial and 5 asks first,
// 5 gets false and the serial is recorded for it, then 8 gets true. The asker is left out of the
// comparison, so asking twice does not make it its own duplicate. An empty serial is neither
// compared nor recorded.
bool ConnectionManager::hasDuplicateName(const wxString& hubSerial, std::uint16_t askingConnection) {
  if (hubSerial.empty()) return false;
  Lock lock(mutex);
  for (const auto& [id, connection] : connections) {
    if (id != askingConnection && connection->nameEquals(hubSerial)) return true;
  }
  // Claimed under the same lock, so of two links to one hub that log in at once exactly
  // one is refused.
  const auto asking = connections.find(askingConnection);
  if (asking != connections.end()) asking->second->setMatchingSerial(hubSerial);
  return false;
}

std::size_t ConnectionManager::connectionCount() {
  Lock lock(mutex);
  return connections.size();
}
