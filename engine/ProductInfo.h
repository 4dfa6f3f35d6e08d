#pragma once

// The product's name and version as users and hubs see them.
inline constexpr const char* kProductName = "Remoxa Manager";
inline constexpr const char* kProductVersion = "3.1.39.4";
