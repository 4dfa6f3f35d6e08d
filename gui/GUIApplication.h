#pragma once
#include <wx/app.h>

#include "engine/ApplicationShell.h"

// The stand-alone desktop program with its own engine.
class GUIApplication : public ApplicationShell<wxApp> {
 public:
  GUIApplication() : ApplicationShell(true) {}
};
