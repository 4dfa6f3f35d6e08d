#include "PreferencesLauncher.h"

#include <wx/log.h>

// The settings dialog is not part of this build yet; the command says so in the log rather
// than doing nothing without a trace.
void runPreferences(wxWindow*, Application*) {
  wxLogMessage("The settings dialog is not available in this build");
}
