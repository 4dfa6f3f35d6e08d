/*
 * Turns control events into calls of a service's own start, stop and settingsChanged, and sends
 * its results out as events. The constructor binds the handler, which filters by service name.
 * Both post methods use EVT_HUB_FOUND: one report carries a transport and a hub address, the other
 * only the passEnded mark.
 */
#include "LookupService.h"

#include "core/EventBus.h"
#include "hub/TCPTransport.h"

LookupService::LookupService(EngineServices* app, const wxString& serviceName, const wxString& text)
    : name(serviceName), application(app), description(text) {
  bindings.bind(EVT_LOOKUP_CONTROL, &LookupService::onStateControl, this);
}

LookupService::~LookupService() = default;

void LookupService::unbindEvents() { bindings.unbindAll(); }

void LookupService::onStateControl(wxThreadEvent& event) {
  const auto control = takePayload<EVT_LOOKUP_CONTROL>(event);
  if (!control) return;
  // Every service and the hidden-hub list listen to the same event.
  event.Skip();
  // The event is already skipped, so a service that returns here still lets it reach the next
  // handler. Names must match exactly, letter case included.
  if (!control->serviceName.empty() && control->serviceName != name) return;
  switch (control->state) {
    case 0:
      start();
      break;
    case 1:
      stop();
      break;
    case 2:
      settingsChanged();
      break;
    default:
      break;
  }
}

void LookupService::postHubFound(std::unique_ptr<TCPTransport> transport, const wxString& hubAddress) {
  LookupStateChangePayload found;
  found.transport = std::move(transport);
  found.lookupService = this;
  found.hubAddress = hubAddress;
  postEvent<EVT_HUB_FOUND>(found);
}

void LookupService::postPassEnded() {
  LookupStateChangePayload ended;
  ended.lookupService = this;
  ended.passEnded = true;
  postEvent<EVT_HUB_FOUND>(ended);
}
