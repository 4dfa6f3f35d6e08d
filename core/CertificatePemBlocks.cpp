/*
 * Copies the certificates of a text from one memory BIO to another, parsing and re-encoding them
 * one at a time. The error that ends the loop decides the result, so certificates are handed back
 * only when reading stopped at the end of the text.
 */
#include "CertificatePemBlocks.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The default would ask on the terminal.
int noPassword(char*, int, int, void*) { return -1; }

}  // namespace

std::optional<std::string> certificatePemBlocks(const char* bytes, std::size_t length) {
  if (length > INT_MAX) return std::nullopt;
  const std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(bytes, static_cast<int>(length)));
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!in || !out) return std::nullopt;
  // The read that ends the loop leaves an error behind; the mark lets this function drop its own
  // errors and keep those the caller had queued.
  ERR_set_mark();
  int certificates = 0;
  bool written = true;
  for (;;) {
    const std::unique_ptr<X509, X509Free> certificate(
        PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr));
    if (!certificate) break;
    written = written && PEM_write_bio_X509(out.get(), certificate.get()) == 1;
    ++certificates;
  }
  // The reading ends well only at the end of the text, where no further block starts.
  const unsigned long last = ERR_peek_last_error();
  const bool endOfText =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_pop_to_mark();
  if (certificates == 0 || !endOfText || !written) return std::nullopt;
  // This will point into memory that out owns, so the text is copied before out is freed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  if (size <= 0 || !data) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}
