#include "StartRefusalBox.h"

#include "core/EventIds.h"

StartRefusalBox::StartRefusalBox(const wxString& reason)
    : wxGenericMessageDialog(nullptr, reason, "Remoxa Manager", wxOK | wxICON_ERROR) {}

void StartRefusalBox::show(const wxString& reason) {
  StartRefusalBox box(reason);
  // Unbound as the box goes.
  box.bindings.bind(EVT_APP_EXIT_REQUEST, &StartRefusalBox::handleExitRequest, &box);
  box.ShowModal();
}

void StartRefusalBox::handleExitRequest(wxThreadEvent&) {
  if (IsModal()) EndModal(wxID_OK);
}
