#pragma once
// The 16-byte identifiers of the hub protocol (of a connection, of a Wayspot) and the raw
// client addresses travel byte for byte and are never interpreted, so plain arrays serve.
#include <array>
#include <cstdint>

using SimUuid = std::array<std::uint8_t, 16>;
using SimIpv4 = std::array<std::uint8_t, 4>;
using SimIpv6 = std::array<std::uint8_t, 16>;
