/*
 * Runs the user's commands configured for the moments around binding and unbinding a device. The
 * point selects the hook name, the name and device give the candidate keys, and each key that has
 * a setting yields a command to run.
 */
#include "ClientHookRunner.h"

#include <wx/log.h>

#include "ClientHookKeys.h"
#include "HubNames.h"
#include "core/Application.h"
#include "core/DeviceEvent.h"
#include "engine/support/ShellCommand.h"

namespace {

// Runs one hook and logs its status; the status changes nothing else.
void executeClientHook(const wxString& key, const wxString& command) {
  const int status = ShellCommand(command).run();
  // Checked first so that the message is not put together when it would be dropped.
  if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
  // Key and command are the user's text, never a format.
  wxLogMessage(
      "%s", "Executed " + key + " \"" + command + "\" returned " + wxString::Format("%d", status));
}

}  // namespace

ClientHookRunner::ClientHookRunner(Application& engine, const ConnectionRecords& hubModel)
    : application(engine), records(hubModel) {}

void ClientHookRunner::run(Point point, const DeviceEvent& device) {
  wxString name;
  switch (point) {
    case Point::BeforeBind:
      name = "onClientBeforeBind";
      break;
    case Point::AfterBind:
      name = "onClientAfterBind";
      break;
    case Point::BeforeUnbind:
      name = "onClientBeforeUnbind";
      break;
    case Point::AfterUnbind:
      name = "onClientAfterUnbind";
      break;
  }
  // Before a bind, every configured command runs, from the most specific key to the least; at the
  // other three points only the first one found does.
  const bool runEveryKey = point == Point::BeforeBind;
  for (const wxString& key : clientHookKeys(
           name, device, getQualifiedHubName(records, application, device.connectionId))) {
    wxString command;
    if (!application.configReadString(key, command)) continue;
    executeClientHook(key, command);
    if (!runEveryKey) return;
  }
}
