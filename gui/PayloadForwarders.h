#pragma once
// The front end's way of carrying out a person's requests: each request event the window
// posts is sent to the service as "EVT," and the payload's XML (with the event's id), and
// the service posts it to its own engine. Bound on the application object before the main
// window binds its handlers, so that the window's handlers of the same ids run first.
//
// The four switches the service flips (auto-find, its IPv6 part, all hub addresses,
// autoconnect all) leave as their bare words ("AUTOFIND" and the like), which make the
// service's own handler of the event flip the stored value; these end the event's handling.
//
// A forwarder waits for the service's answer (at most the operation time limit) on the main
// thread; a failed or refused request is logged and dropped. A request that may change a
// setting (a switch, or a forwarded id whose handlers write one) goes the one road of such
// requests (askServiceToStore): whatever the service does not answer "OK", its refusal or no
// answer at all, is recorded as a refusal of the desktop's own settings is, an error naming
// the reason kept by the thread's SettingsRefusalWatch, so that a dialog that hands its
// change over at once keeps its list as it was. The forwarders of requests without a payload
// (refresh, client id changed, clear log) pass the event on, the others end its handling. An
// event without its id's payload class is not forwarded. Main thread.
#include "core/EventBindings.h"

class PayloadForwarders {
 public:
  void bind();
  void unbindAll() { bindings.unbindAll(); }

 private:
  template <class Payload>
  void forwardPayloadEvent(wxThreadEvent& event);
  void sendSwitchFlip(wxThreadEvent& event);

  EventBindings bindings;
};
