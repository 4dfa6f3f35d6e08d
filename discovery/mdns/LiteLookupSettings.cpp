/*
 * Creates the shared settings on the first call; C++ makes that initialization thread-safe.
 */
#include "LiteLookupSettings.h"

LiteLookupSettings& liteLookupSettings() {
  static LiteLookupSettings settings;
  return settings;
}
