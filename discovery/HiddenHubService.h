#pragma once
// The hubs the user has hidden, "/Settings/HiddenHubs": items "host:port" joined by commas,
// stored lower-case. Answers whether a hub is hidden by its name (as a lookup found it) or
// by a numeric address a transport is about to connect to; the names are resolved lazily,
// at the first address question after the list changed and at most hourly on refreshes.
// The handlers run on the main thread; the two questions come from connect threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>
#include <wx/event.h>

#include "core/EventBindings.h"
#include "hub/AddressResolution.h"

class Application;

class HiddenHubService : public wxEvtHandler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit HiddenHubService(Application* application, Clock clock = std::chrono::steady_clock::now);
  ~HiddenHubService() override;

  bool isHiddenName(const wxString& name, std::int32_t port);
  bool isHiddenAddress(const wxString& address, std::int32_t port);
  void removeHiddenHub(const wxString& host, std::int32_t port);

 private:
  void bindEvents();
  void unbindEvents();
  void reload();
  void handleLookupStateControl(wxThreadEvent& event);
  void handleAddHiddenHub(wxThreadEvent& event);
  void handleRemoveHiddenHub(wxThreadEvent& event);

  Application* application;
  Clock now;
  std::recursive_mutex mutex;
  std::vector<ResolvedAddress> resolvedAddresses;
  std::atomic<bool> reloadNeeded{true};
  std::chrono::steady_clock::time_point lastReloadMark;
  EventBindings bindings;
};
