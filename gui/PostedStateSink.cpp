/*
 * Turns the poll's reports into events posted with postEvent, each kind of record under its own
 * id. serviceEnded and stateUnreadable both lead to requestExitWithoutQuestion, the latter from a
 * call queued on the application, once its message box has closed.
 */
#include "PostedStateSink.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
// After wx/msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>

#include "core/EventBus.h"

namespace {

void requestExitWithoutQuestion() {
  AppExitRequestPayload request;
  request.confirm = false;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

}  // namespace

void PostedStateSink::connectionChanged(const ConnectionEvent& record) {
  postEvent<EVT_CONNECTION_STATE>(record);
}

void PostedStateSink::groupChanged(const GroupEvent& record) { postEvent<EVT_GROUP_INFO>(record); }

void PostedStateSink::deviceChanged(const DeviceEvent& record) { postEvent<EVT_DEVICE_INFO>(record); }

void PostedStateSink::connectionsCleared() { postEvent<EVT_CLEAR_CONNECTIONS>(EmptyPayload()); }

void PostedStateSink::serviceEnded() { requestExitWithoutQuestion(); }

void PostedStateSink::stateUnreadable(const wxString& message) {
  wxAppConsole* application = wxApp::GetInstance();
  // Without an application object there is nothing to queue the call on: the message is dropped
  // and no exit is requested.
  if (!application) return;
  // The box belongs to the main thread; the exit request follows its closing.
  application->CallAfter([message] {
    wxGenericMessageDialog box(nullptr, message, "Remoxa Manager", wxOK | wxICON_ERROR);
    box.ShowModal();
    requestExitWithoutQuestion();
  });
}
