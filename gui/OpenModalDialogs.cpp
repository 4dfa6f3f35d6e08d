/*
 * Tracks the running modal dialogs through the framework's hooks, so that cancelAll can reach each
 * one.
 */
#include "OpenModalDialogs.h"

#include <wx/dialog.h>

#include <algorithm>

OpenModalDialogs::OpenModalDialogs() { Register(); }

OpenModalDialogs::~OpenModalDialogs() { Unregister(); }

void OpenModalDialogs::cancelAll() {
  for (wxDialog* dialog : dialogs) {
    if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  }
}

int OpenModalDialogs::Enter(wxDialog* dialog) {
  dialogs.push_back(dialog);
  // wxID_NONE lets the dialog show as usual; another value would become its result without showing
  // it.
  return wxID_NONE;
}

void OpenModalDialogs::Exit(wxDialog* dialog) {
  dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), dialog), dialogs.end());
}
