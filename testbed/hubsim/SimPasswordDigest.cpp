/*
 * Computes an MD5 digest with OpenSSL in one call and spells it out as hexadecimal text.
 */
#include "testbed/hubsim/SimPasswordDigest.h"

#include <openssl/evp.h>

namespace simpassword {

std::string digestHex(const std::string& passwordUtf8) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(passwordUtf8.data(), passwordUtf8.size(), digest, &size, EVP_md5(), nullptr) !=
      1) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0x3f becomes "3f", and 0x05 keeps its leading zero.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace simpassword
