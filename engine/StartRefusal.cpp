#include "StartRefusal.h"

#include "ResponseOutputter.h"
#include "core/PlatformState.h"

bool StartRefusal::operator()(const wxString& reason, const wxString& redirectPath) const {
  // Printed first: the text is there for whoever reads the output, whatever becomes of the
  // box.
  ResponseOutputter{redirectPath}(reason);
  platformState.exitStatus = 1;
  if (show) show(reason);
  return false;
}
