/*
 * Reads the three autoconnect settings into a snapshot that does not follow later changes.
 */
#include "AutoUseRules.h"

#include "HubNames.h"
#include "core/Application.h"

AutoUseRules AutoUseRules::read(Application& application, const wxString& qualifiedHubName,
                                std::uint32_t group) {
  AutoUseRules rules;
  rules.group = isOn(application, autoConnectKey(qualifiedHubName, group));
  rules.hub = isOn(application, autoShareKey(qualifiedHubName));
  rules.all = isOn(application, kAllKey);
  return rules;
}

bool AutoUseRules::isOn(Application& application, const wxString& key) {
  wxString value;
  // A missing key counts as off, and so does any text other than exactly "1", such as "true".
  return application.configReadString(key, value) && value == "1";
}
