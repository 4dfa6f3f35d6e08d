#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Which autoconnect settings to clear; "*" (every one) is the only value acted on.
class ClearAutoUsePayload : public wxObject {
 public:
  wxString target;
};
