#pragma once
// Owning handles for the OpenSSL objects of the simulator and its tests, and the PEM
// conversions they share.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace simopenssl {

struct Free {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(SSL* session) const { SSL_free(session); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

using Bio = std::unique_ptr<BIO, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// The first certificate or private key in the text; null when there is none.
Certificate readCertificate(const std::string& pem);
Key readKey(const std::string& pem);

std::string pemOf(const X509* certificate);
std::string pemOf(const EVP_PKEY* key);

// Takes out every byte a memory BIO holds.
std::string drain(BIO* bio);

}  // namespace simopenssl
