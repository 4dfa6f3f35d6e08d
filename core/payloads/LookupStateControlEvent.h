#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// Start (0), stop (1) or settings changed (2) for one lookup service, or all when the name
// is empty.
class LookupStateControlEvent : public wxObject {
 public:
  wxString serviceName;
  std::int32_t state = 0;
};
