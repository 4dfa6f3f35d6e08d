#pragma once
// Finds hubs on the local network by multicast DNS service discovery: a pass asks once for
// the hubs' service type and reports every hub that answers, with address and port, as a
// new TLS TCPTransport named "serial:port". Creating the service installs the ".local."
// resolver of the TCP transport. start, stop and settingsChanged run on the main thread,
// each under stateMutex; a pass runs on its own thread.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "LookupService.h"
#include "discovery/mdns/LiteHubRecords.h"

class LiteLookupService : public LookupService {
 public:
  // serviceType: the DNS-SD type searched for, such as "_remoxa._tcp". Starts a pass when
  // "/General/AutoFind" is on.
  LiteLookupService(EngineServices* application, const wxString& name, const wxString& description,
                    const wxString& serviceType);
  // Waits for a running pass, which the owner normally has stopped already.
  ~LiteLookupService() override;

  // Switches the search on: one pass now, another at every settings change.
  void start() override;
  // Ends a running pass within one wait cycle and switches the search off.
  void stop() override;
  // A new pass when the search is on and "/General/AutoFind" still is; never switches on.
  void settingsChanged() override;

 private:
  // (target, port, serial) of the hubs a pass has reported.
  using ReportedHubs = std::set<std::tuple<wxString, std::uint16_t, wxString>>;

  bool autoFindOn();
  void startLookupThread();
  void stopLookupThread();
  void searchThread();
  void runPass(const std::string& queryName);
  void readSocket(int socket, std::uint16_t queryId, const LiteAddressRules& rules,
                  ReportedHubs& reported);
  void reportHub(const LiteFoundHub& hub, ReportedHubs& reported);

  wxString serviceType;
};
