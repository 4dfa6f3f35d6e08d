#pragma once
#include <wx/string.h>

#include <optional>

// One request to the running service on the command socket: its answer when the service
// answered, nothing otherwise (no service, a broken connection, no answer in time). Any
// thread.
std::optional<wxString> askService(const wxString& request);
