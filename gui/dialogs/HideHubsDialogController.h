#pragma once
// The hidden hubs ("/Settings/HiddenHubs"), which the program ignores even when discovery
// finds them. An add of an entry already listed posts nothing; Cancel in the add dialog
// keeps what was typed for the next Add. Runs modally in the constructor, as
// HubListDialogController says.
#include "HubListDialogController.h"
#include "core/EventIds.h"

class HideHubsDialogController : public HubListDialogController {
 public:
  static constexpr HubListKind kKind = {
      "hideHubsDialog",   "/Settings/HiddenHubs", {10010, "Add Hidden Hub", "addHiddenHubDialog"},
      EVT_HIDDEN_HUB_ADD, EVT_HIDDEN_HUB_REMOVE,  0,
      false,              false};

  HideHubsDialogController(wxWindow* parent, Application* engine)
      : HubListDialogController(parent, engine, kKind) {}
};
