#pragma once
// Owns every hub connection of the engine: a connection per found hub under a fresh 16-bit
// id (or the offered transport thrown away), deleted on the main thread when it reports
// itself closed; the two lookup services and the hidden-hub list; the rediscovery tick;
// the start-up warning about expiring pinned certificates; the connection side of the exit.
//
// Main thread: construction, destruction and every handler. Any thread: the queries.
// Locks: see hub/LockOrder.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <wx/object.h>

#include "ConnectionIds.h"
#include "core/EventBindings.h"
#include "hub/ClientDriverSlot.h"
#include "hub/Connection.h"

class EngineServices;
class wxLog;
class HiddenHubService;
class LookupService;
class TCPTransport;

class ConnectionManager : public wxObject {
 public:
  // Well above any real site; what one peer announcing ever new hubs can make us hold.
  static constexpr std::size_t kDiscoveredHubLimit = 1024;

  struct Timing {
    std::chrono::milliseconds refreshStep{500};
    std::chrono::milliseconds shutdownPoll{300};
    // Past it the exit logs the connections still open, flushes the settings and ends the
    // process: an exit never hangs on a connection that does not close.
    std::chrono::seconds shutdownLimit{90};
    Connection::Timing connection;
  };

  ConnectionManager(EngineServices* application, ClientDriverSlot& driverHolder);
  // discoveredHubLimit: how many hubs that discovery found may be linked at once; hubs
  // found past it are not linked (the known hubs a person listed are not counted and always
  // link).
  ConnectionManager(EngineServices* application, ClientDriverSlot& driverHolder, Timing timing,
                    std::size_t discoveredHubLimit = kDiscoveredHubLimit);
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Runs `use` on the live connection with that id under the manager's lock, so that the
  // connection cannot be deleted meanwhile; false (and `use` not run) when there is none.
  bool withConnection(std::uint16_t connectionId, const std::function<void(Connection&)>& use);
  wxString getPeerAddressString(std::uint16_t connectionId);
  wxString getPeerCertificateText(std::uint16_t connectionId);
  bool isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName);
  // True when another live connection carries this hub serial; otherwise the serial is
  // recorded as the asking connection's, so a later link to the same hub is refused.
  bool hasDuplicateName(const wxString& hubSerial, std::uint16_t askingConnection);
  std::size_t connectionCount();

 private:
  void bindEvents();
  void createLookupServices();
  void onLookupResult(wxThreadEvent& event);
  // Under `mutex`: empty when the hub got a connection, else why not.
  wxString link(std::shared_ptr<TCPTransport> transport, bool discovered);
  void reportHubsNotLinked();
  void handleCloseByHostPort(wxThreadEvent& event);
  void handleConnectionEvent(wxThreadEvent& event);
  void handleStopConnections(wxThreadEvent& event);
  void handleAutoRefreshTick(wxThreadEvent& event);
  void handleClientIdChanged(wxThreadEvent& event);
  void handleConnectionsStopped(wxThreadEvent& event);
  void autoRefreshThreadRoutine();
  void certificateExpiryThreadRoutine();
  void shutdownThreadRoutine(wxLog* logTarget);
  [[noreturn]] void endNow(const wxString& openConnections, wxLog* logTarget);

  Timing timing;
  std::thread autoRefreshThread;
  std::thread certificateExpiryThread;
  std::thread shutdownThread;
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<LookupService>> lookupServices;
  std::atomic<bool> stopping{false};
  // Set by the destructor: a shutdown still waiting gives up, nobody is left to delete.
  std::atomic<bool> abandoned{false};
  ClientDriverSlot& driverHolder;
  EngineServices* application;
  std::unique_ptr<HiddenHubService> hiddenHubService;
  std::map<std::uint16_t, std::unique_ptr<Connection>> connections;
  // Under `mutex`: the live connections to hubs that discovery found, as counted against
  // the limit.
  std::set<std::uint16_t> discoveredConnections;
  const std::size_t discoveredHubLimit;
  // Main thread: the hubs of the current search pass that the limit kept from a link.
  std::set<wxString> notLinkedThisPass;
  // Its reports are the hubs a person listed; compared, never followed.
  const LookupService* knownHubsService = nullptr;
  ConnectionIds connectionIds;
  int certExpirationWarningDays = 90;
  EventBindings bindings;
};
