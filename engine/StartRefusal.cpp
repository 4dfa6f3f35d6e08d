/*
 * Ends a start in a fixed sequence: the reason is printed, the exit status set, and the reason
 * then handed to the keeper.
 */
#include "StartRefusal.h"

#include <cstring>

#include "ProductInfo.h"
#include "ResponseOutputter.h"
#include "core/PlatformState.h"
#include "core/SignalBridge.h"

bool StartRefusal::operator()(const wxString& reason, const wxString& redirectPath) const {
  ResponseOutputter{redirectPath}(reason);
  platformState.exitStatus = 1;
  // Empty when none was given, and calling an empty std::function throws.
  if (keep) keep(reason);
  return false;
}

bool StartRefusal::interrupted(const wxString& redirectPath) {
  const int signal = SignalBridge::signalled();
  return StartRefusal()(wxString::Format("%s start given up: %s (signal %d) received", kProductName,
                                         strsignal(signal), signal),
                        redirectPath);
}
