#pragma once
// A source of hubs. Each hub it finds is reported as a new, unconnected TCPTransport in
// EVT_HUB_FOUND; the receiver (the connection manager) owns it from then on. A service
// is switched on, off or told to re-read its settings by EVT_LOOKUP_CONTROL, addressed by
// its name or to every service with an empty name. Main thread, except postHubFound.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <wx/event.h>

#include "core/EventBindings.h"

class EngineServices;
class TCPTransport;

class LookupService : public wxEvtHandler {
 public:
  LookupService(EngineServices* application, const wxString& name, const wxString& description);
  ~LookupService() override;

  // The owner calls this before deleting the service.
  virtual void unbindEvents();
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void settingsChanged() = 0;

  const wxString& getName() const { return name; }
  const wxString& getDescription() const { return description; }

  // Reports one hub; the transport passes to whoever handles the event. Any thread.
  void postHubFound(std::unique_ptr<TCPTransport> transport, const wxString& hubAddress);
  // Tells the receiver of the reports that a search pass has reported all it found. Any thread.
  void postPassEnded();

 protected:
  void onStateControl(wxThreadEvent& event);

  wxString name;
  EngineServices* application;
  wxString description;
  bool stopped = true;
  std::recursive_mutex stateMutex;
  std::thread lookupThread;
  std::atomic<bool> stopRequested{false};  // read by the search thread
  EventBindings bindings;
};
