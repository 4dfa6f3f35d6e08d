#pragma once
#include <wx/string.h>

// Makes outside text (a hub serial or name, a device serial) safe as one component of a
// settings key: "/" and ".." can no longer select another key or group, and "," can no
// longer split a comma-separated settings request to the service. Escapes exactly "%",
// "/", "\", "," and a leading "." (as %25, %2F, %5C, %2C, %2E) and leaves every other
// character as it is, so keys written before from ordinary names stay the same.
wxString escapeKeyComponent(const wxString& component);
