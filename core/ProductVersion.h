#pragma once
// The product's version as users and hubs see it. It comes from the project version in the
// top-level CMakeLists.txt, which the core library hands to everything built on it.
inline constexpr const char* kProductVersion = RMXU_PRODUCT_VERSION;
