#pragma once
#include "core/ProductVersion.h"

// The product's name and version as users and hubs see them.
inline constexpr const char* kProductName = "Remoxa Manager";
