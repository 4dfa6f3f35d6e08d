/*
 * Reads a decimal id from the environment; the digit check comes first because strtoull alone
 * would accept leading blanks, signs and trailing text.
 */
#include "SudoCaller.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

std::optional<id_t> sudoId(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE || value >= std::numeric_limits<id_t>::max()) return std::nullopt;
  return static_cast<id_t>(value);
}
