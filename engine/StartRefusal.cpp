#include "StartRefusal.h"

#include "ResponseOutputter.h"
#include "core/PlatformState.h"

bool StartRefusal::operator()(const wxString& reason, const wxString& redirectPath) const {
  ResponseOutputter{redirectPath}(reason);
  platformState.exitStatus = 1;
  if (keep) keep(reason);
  return false;
}
