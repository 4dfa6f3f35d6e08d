// Client hooks: the user's shell commands run around a device's binds and unbinds. Before a
// bind every configured key runs, most specific first; at the other three points only the
// most specific configured key runs. A key with an empty value counts as configured.
#include <wx/log.h>

#include "LocalApplication.h"
#include "engine/ClientHookKeys.h"
#include "engine/support/ShellCommand.h"

namespace {

// Runs one hook and logs its status; the status changes nothing else.
void executeClientHook(const wxString& key, const wxString& command) {
  const int status = ShellCommand(command).run();
  if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) return;
  // Key and command are the user's text, never a format.
  wxLogMessage(
      "%s", "Executed " + key + " \"" + command + "\" returned " + wxString::Format("%d", status));
}

}  // namespace

void LocalApplication::runClientHooks(ClientHook kind, const DeviceEvent& device) {
  wxString name;
  switch (kind) {
    case ClientHook::BeforeBind:
      name = "onClientBeforeBind";
      break;
    case ClientHook::AfterBind:
      name = "onClientAfterBind";
      break;
    case ClientHook::BeforeUnbind:
      name = "onClientBeforeUnbind";
      break;
    case ClientHook::AfterUnbind:
      name = "onClientAfterUnbind";
      break;
  }
  const bool runEveryKey = kind == ClientHook::BeforeBind;
  for (const wxString& key :
       clientHookKeys(name, device, getQualifiedHubName(device.connectionId))) {
    wxString command;
    if (!configReadString(key, command)) continue;
    executeClientHook(key, command);
    if (!runEveryKey) return;
  }
}
