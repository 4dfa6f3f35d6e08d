#include "SettingsRefusalWatch.h"

namespace {
thread_local SettingsRefusalWatch* innermost = nullptr;
}  // namespace

SettingsRefusalWatch::SettingsRefusalWatch() : outer(innermost) { innermost = this; }

SettingsRefusalWatch::~SettingsRefusalWatch() { innermost = outer; }

void SettingsRefusalWatch::note(const SettingsWrite& refusal) {
  if (innermost && !refusal && innermost->first) innermost->first = refusal;
}
