#pragma once
// The user's known hubs, "/Settings/ManualHubs": items "host:port" joined by commas, stored
// lower-case. Every item is reported as a found hub about a second after the service is
// created and again on every start or settings change; known hubs stay connected when
// the service is stopped. Main thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "LookupService.h"

class ManualLookupService : public LookupService {
 public:
  // startupDelay: how long after creation the list is first reported.
  explicit ManualLookupService(EngineServices* application,
                               std::chrono::milliseconds startupDelay = std::chrono::seconds(1));
  // Ends the wait for the first report, so nothing is posted once the service is gone (the
  // framework's queue may be gone soon after).
  ~ManualLookupService() override;

  void start() override { reloadKnownHubs(); }
  void stop() override {}
  void settingsChanged() override { reloadKnownHubs(); }

  // False when the settings refused the shorter list: the hub is still known.
  bool removeKnownHub(const wxString& host, std::int32_t port);
  void reloadKnownHubs();

 private:
  void addKnownHub(wxThreadEvent& event);
  void handleKnownHubRemove(wxThreadEvent& event);
  void handleReload(wxThreadEvent& event);
  // The stored form of an item, or empty for a port outside 1 to 65535.
  static wxString storedItem(const wxString& host, std::int32_t port);

  std::mutex startupMutex;
  std::condition_variable startupWake;
  bool ending = false;
  std::thread startupThread;
};
