#pragma once
// The autoconnect rules that cover a group, as the settings hold them: "/AutoShare/All" for
// every hub, "/AutoShare/<hub>" for every group of a hub and "/AutoConnect/<hub>.<group>" for
// one group, each on when its value is "1". Device use follows them; the reports show them.
//
// Threads: any; the settings store serialises the reads.
#include <wx/string.h>

#include <cstdint>

class Application;

struct AutoUseRules {
  static constexpr const char* kAllKey = "/AutoShare/All";

  // The three rules over a group of the hub of this qualified name.
  static AutoUseRules read(Application& application, const wxString& qualifiedHubName,
                           std::uint32_t group);
  // Whether the rule under this key is on.
  static bool isOn(Application& application, const wxString& key);

  bool all = false;
  bool hub = false;
  bool group = false;
  bool any() const { return all || hub || group; }
};
