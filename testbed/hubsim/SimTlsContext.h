#pragma once
// The hub's TLS settings, shared by the sessions of every client it takes.
#include <openssl/ssl.h>

#include <memory>

#include "testbed/hubsim/SimCertificate.h"
#include "testbed/hubsim/SimOpenSsl.h"

class SimTlsContext {
 public:
  // Versions are TLS1_2_VERSION or TLS1_3_VERSION. A requested client certificate is
  // accepted whatever it is, so that tests can see what a client presents; none is required.
  // Throws std::runtime_error when the certificate or key does not load or they do not match.
  SimTlsContext(const SimCertificate& certificate, bool requestClientCertificate,
                int minimumVersion, int maximumVersion);

  SSL_CTX* get() const { return context.get(); }

 private:
  std::unique_ptr<SSL_CTX, simopenssl::Free> context;
};
