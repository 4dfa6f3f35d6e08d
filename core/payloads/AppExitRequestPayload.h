#pragma once
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A request to end the program; confirm asks the user first while devices are in use.
class AppExitRequestPayload : public wxObject {
 public:
  bool confirm = false;
};
