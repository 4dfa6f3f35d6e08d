#include "ServiceProbe.h"

ServiceProbe ServiceProbe::ask() {
  ServiceProbe probe;
  // Why the question failed matters to nobody: the outcome says all the start-up needs.
  wxString ignored;
  probe.outcome = sendIpcRequest("IS SERVICE", probe.answer, ignored, kServiceProbeLimit);
  return probe;
}
