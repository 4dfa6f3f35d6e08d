#pragma once
#include <wx/string.h>

#include <utility>
#include <vector>

// Several settings written together, each a key and the text stored under it (numbers in
// decimal, booleans as "1" and "0"); a key given twice takes its last value.
using SettingValues = std::vector<std::pair<wxString, wxString>>;
