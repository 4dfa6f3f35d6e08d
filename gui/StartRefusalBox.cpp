/*
 * Shows a refusal in a modal box that an exit request can also close.
 */
#include "StartRefusalBox.h"

#include "core/EventIds.h"

StartRefusalBox::StartRefusalBox(const wxString& reason, long icon)
    : wxGenericMessageDialog(nullptr, reason, "Remoxa Manager", wxOK | icon) {}

void StartRefusalBox::show(const wxString& reason, long icon) {
  StartRefusalBox box(reason, icon);
  // Unbound as the box goes.
  box.bindings.bind(EVT_APP_EXIT_REQUEST, &StartRefusalBox::handleExitRequest, &box);
  box.ShowModal();
}

void StartRefusalBox::handleExitRequest(wxThreadEvent&) {
  // EndModal is valid only while the modal loop runs.
  if (IsModal()) EndModal(wxID_OK);
}
