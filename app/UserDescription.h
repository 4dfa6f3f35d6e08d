#pragma once
#include <sys/types.h>
#include <wx/string.h>

// A user as a person reads it in a message: "user alice (61001)", or "user 61001" for an id
// without an account. Any thread.
wxString userDescription(uid_t user);
