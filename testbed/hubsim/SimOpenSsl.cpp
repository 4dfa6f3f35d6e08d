/*
 * Converts certificates and private keys between PEM text and OpenSSL objects by way of memory
 * BIOs. Reading wraps the text in a BIO and parses it; writing fills a fresh BIO, which drain
 * empties into a string. Failures show as a null handle or an empty string, not as an exception.
 */
#include "testbed/hubsim/SimOpenSsl.h"

#include <openssl/pem.h>

namespace simopenssl {

namespace {

Bio readOnly(const std::string& text) {
  // The BIO refers to the text without copying it, so the string must outlive the BIO.
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

Certificate readCertificate(const std::string& pem) {
  const Bio bio = readOnly(pem);
  return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const std::string& pem) {
  const Bio bio = readOnly(pem);
  return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::string pemOf(const X509* certificate) {
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  return drain(bio.get());
}

std::string pemOf(const EVP_PKEY* key) {
  const Bio bio(BIO_new(BIO_s_mem()));
  // Without a cipher or passphrase the key is written unencrypted.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  return drain(bio.get());
}

std::string drain(BIO* bio) {
  std::string bytes(BIO_ctrl_pending(bio), '\0');
  if (bytes.empty()) return bytes;
  const int got = BIO_read(bio, bytes.data(), static_cast<int>(bytes.size()));
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace simopenssl
