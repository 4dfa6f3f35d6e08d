#include "ServiceProbe.h"

#include "core/SignalBridge.h"

ServiceProbe ServiceProbe::ask() {
  ServiceProbe probe;
  // Why the question failed matters to nobody: the outcome says all the start-up needs.
  wxString ignored;
  IpcRequestBounds bounds;
  bounds.limit = kServiceProbeLimit;
  bounds.giveUp = SignalBridge::processGiveUpDescriptor();
  probe.outcome = sendIpcRequest("IS SERVICE", probe.answer, ignored, bounds);
  return probe;
}
