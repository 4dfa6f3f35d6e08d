#pragma once
// The poll's sink in the running front end: every record becomes the thread event a local
// engine would have posted, queued on the application object; an unreadable state is shown
// by the main thread in a message box, after which the front end is asked to end. Any
// thread; nothing waits.
#include "ServiceStateSink.h"

class PostedStateSink : public ServiceStateSink {
 public:
  void connectionChanged(const ConnectionEvent& record) override;
  void groupChanged(const GroupEvent& record) override;
  void deviceChanged(const DeviceEvent& record) override;
  void connectionsCleared() override;
  void serviceEnded() override;
  void stateUnreadable(const wxString& message) override;
};
