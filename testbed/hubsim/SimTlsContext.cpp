/*
 * Builds the server-side OpenSSL context from PEM text: it loads the certificate and key, checks
 * that they belong together, limits the TLS versions and sets how client certificates are handled.
 * Each step goes through requireTlsStep, so the constructor either finishes with a usable context
 * or throws with the name of the failed step.
 */
#include "testbed/hubsim/SimTlsContext.h"

#include <stdexcept>

namespace {

// Returning 1 overrides the verification result, so the handshake goes on whatever OpenSSL found.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

void requireTlsStep(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("hub TLS setup: ") + what);
}

}  // namespace

SimTlsContext::SimTlsContext(const SimCertificate& certificate, bool requestClientCertificate,
                             int minimumVersion, int maximumVersion)
    : context(SSL_CTX_new(TLS_server_method())) {
  requireTlsStep(context != nullptr, "no context");
  // The context takes its own references to both objects, so these local handles may go at the end
  // of the constructor.
  const simopenssl::Certificate hubCertificate =
      simopenssl::readCertificate(certificate.certificatePem);
  const simopenssl::Key hubKey = simopenssl::readKey(certificate.keyPem);
  requireTlsStep(hubCertificate && hubKey, "the certificate or key is not PEM");
  requireTlsStep(SSL_CTX_use_certificate(context.get(), hubCertificate.get()) == 1 &&
                     SSL_CTX_use_PrivateKey(context.get(), hubKey.get()) == 1 &&
                     SSL_CTX_check_private_key(context.get()) == 1,
                 "the key does not fit the certificate");
  requireTlsStep(SSL_CTX_set_min_proto_version(context.get(), minimumVersion) == 1 &&
                     SSL_CTX_set_max_proto_version(context.get(), maximumVersion) == 1,
                 "unknown TLS version");
  // Session tickets would follow the handshake unasked; nothing here resumes a session, and
  // without them the first record after the handshake is the application's.
  SSL_CTX_set_num_tickets(context.get(), 0);
  // SSL_VERIFY_PEER alone asks for a certificate; a client that sends none still completes the
  // handshake.
  if (requestClientCertificate)
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, acceptAnyCertificate);
}
