#pragma once
// The conversions of the service's full-state attributes into record fields. They are those
// of a 32-bit service build, whatever the width of long here, so that a record reads the
// same on every machine. Every conversion is total: a missing attribute is the empty text,
// and no text fails. Pure functions; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

// A signed decimal as strtol reads it (leading blanks and a sign allowed, reading stops at
// the first other character, 0 without digits), clamped to the signed 32-bit range.
std::int32_t stateNumber(const char* text);
// An unsigned decimal as strtoul reads it on 32 bits: 0 without digits, 4294967295 beyond
// the range, a negative number wrapped ("-1" is 4294967295).
std::uint32_t stateUnsigned(const char* text);
// True only for the exact text "true".
bool stateFlag(const char* text);
// Strict standard Base64 into `bytes` (zeroed first): decoding stops at the first character
// outside the alphabet (padding included) or where the field would overflow; what was
// decoded up to there stays.
void stateBytes(const char* text, std::uint8_t* bytes, std::size_t size);
template <std::size_t Size>
void stateBytes(const char* text, std::array<std::uint8_t, Size>& field) {
  stateBytes(text, field.data(), Size);
}
// "%Y-%m-%dT%H:%M:%S" in the process's time zone, anything after the seconds ignored, as
// seconds since 1970; -1 when it does not parse, lies before 1970 or reaches 2^31 - 1.
std::time_t stateDate(const char* text);
