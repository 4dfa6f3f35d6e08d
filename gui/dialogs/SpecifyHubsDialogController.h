#pragma once
// The known hubs ("/Settings/ManualHubs"), which the known-hubs lookup connects to without
// discovery. An add posts EVT_KNOWN_HUB_ADD even for an entry already listed (the engine
// keeps one copy); Cancel in the add dialog empties its fields. Runs modally in the
// constructor, as HubListDialogController says.
#include "HubListDialogController.h"
#include "core/EventIds.h"

class SpecifyHubsDialogController : public HubListDialogController {
 public:
  static constexpr HubListKind kKind = {
      "specifyHubsDialog", "/Settings/ManualHubs",  {10000, "Add Known Hub", "addKnownHubDialog"},
      EVT_KNOWN_HUB_ADD,   EVT_KNOWN_HUB_REMOVE,    EVT_KNOWN_HUB_REMOVE_ID,
      true,                true};

  SpecifyHubsDialogController(wxWindow* parent, Application* engine)
      : HubListDialogController(parent, engine, kKind) {}
};
