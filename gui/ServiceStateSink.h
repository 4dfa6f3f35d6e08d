#pragma once
// Where the front end's poll of the service hands what it learnt: the model records that
// changed, the service's request to drop closed hubs, and the two ways the poll ends the
// front end. Called on the poll thread; an implementation hands everything to the main
// thread and never waits for it.
#include <wx/string.h>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"

class ServiceStateSink {
 public:
  virtual ~ServiceStateSink() = default;

  virtual void connectionChanged(const ConnectionEvent& record) = 0;
  virtual void groupChanged(const GroupEvent& record) = 0;
  virtual void deviceChanged(const DeviceEvent& record) = 0;
  virtual void connectionsCleared() = 0;
  // The service is gone or stopping: the front end ends without asking anyone.
  virtual void serviceEnded() = 0;
  // The service's state did not read as XML: the person is told `message`, then the front
  // end ends. The poll has stopped by then.
  virtual void stateUnreadable(const wxString& message) = 0;
};
