#pragma once
// How a device password travels from client to hub: never as text, only as the MD5 digest of
// its UTF-8 bytes, written as 32 lower-case hexadecimal characters in digest order.
#include <string>

namespace simpassword {

// Empty only when the crypto library cannot compute an MD5 digest at all.
std::string digestHex(const std::string& passwordUtf8);

}  // namespace simpassword
