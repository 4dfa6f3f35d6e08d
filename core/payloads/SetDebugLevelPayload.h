#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A hub debug level (its low byte is sent) and text.
class SetDebugLevelPayload : public wxObject {
 public:
  std::uint32_t level = 0;
  wxString text;
};
