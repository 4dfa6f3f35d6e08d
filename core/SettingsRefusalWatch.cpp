/*
 * Links the watches of a thread through a thread-local pointer, and logs each refusal before
 * offering it to the innermost one.
 */
#include "SettingsRefusalWatch.h"

#include <wx/log.h>

namespace {
thread_local SettingsRefusalWatch* innermost = nullptr;
}  // namespace

SettingsRefusalWatch::SettingsRefusalWatch() : outer(innermost) { innermost = this; }

SettingsRefusalWatch::~SettingsRefusalWatch() { innermost = outer; }

SettingsWrite SettingsRefusalWatch::record(const wxString& reason) {
  wxLogError("%s", reason);
  const SettingsWrite refusal = SettingsWrite::refused(reason);
  // A kept refusal tests false, so later ones do not replace it.
  if (innermost && innermost->first) innermost->first = refusal;
  return refusal;
}
