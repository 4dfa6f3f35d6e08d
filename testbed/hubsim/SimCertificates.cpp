/*
 * Builds the simulator's test certificates in memory with OpenSSL. Each starts as a fresh key and
 * an unsigned certificate, then gets its validity and, where needed, extensions or another issuer,
 * and is signed last before it leaves as PEM text. A step that fails throws through
 * requireCertificateStep, so no half-made certificate gets out. The whole set is made once, by the
 * first call of shared(), and the authority has to exist before the certificates it issues.
 */
#include "testbed/hubsim/SimCertificates.h"

#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include "testbed/hubsim/SimOpenSsl.h"

namespace {

constexpr long kDay = 24L * 60 * 60;

// Relative to the moment of making, in seconds.
struct Validity {
  long from;
  long until;
};

// Offsets, not dates, so the windows move with the clock: kExpired opens 30 days ago and closed
// one day ago, while kNotYetValid opens in one day and closes 365 days from now.
constexpr Validity kValid{-kDay, 365 * kDay};
constexpr Validity kExpired{-30 * kDay, -kDay};
constexpr Validity kNotYetValid{kDay, 365 * kDay};
constexpr Validity kAuthority{-kDay, 3650 * kDay};

void requireCertificateStep(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("cannot make a test certificate: ") + what);
}

simopenssl::Key newKey() {
  const std::unique_ptr<EVP_PKEY_CTX, simopenssl::Free> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // The && chain fixes the order: the curve can be set only after keygen_init and has to be set
  // before the key is generated. The first failure skips the rest and throws.
  requireCertificateStep(context && EVP_PKEY_keygen_init(context.get()) == 1 &&
                             EVP_PKEY_CTX_set_group_name(context.get(), "P-256") == 1 &&
                             EVP_PKEY_generate(context.get(), &key) == 1,
                         "key generation");
  return simopenssl::Key(key);
}

// Passes the certificate as both issuer and subject of the context, which fits only a self-signed
// one. Must run before signing, as the signature covers the extensions.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  requireCertificateStep(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1,
                         "extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for the key, its own issuer until told otherwise.
simopenssl::Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial) {
  simopenssl::Certificate certificate(X509_new());
  requireCertificateStep(certificate != nullptr, "allocation");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // Version 2 is the encoded value for X.509 v3, which extensions require. The first -1 lets
  // OpenSSL measure the name's length, the second appends the entry. The issuer name is copied
  // from the subject, so later issuers can replace it.
  requireCertificateStep(
      X509_set_version(certificate.get(), 2) == 1 &&
          ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) == 1 &&
          X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1 &&
          X509_set_issuer_name(certificate.get(), name) == 1 &&
          X509_set_pubkey(certificate.get(), key) == 1,
      "fields");
  return certificate;
}

void setValidity(X509* certificate, Validity validity) {
  // X509_gmtime_adj adds the offset in seconds to the current time.
  requireCertificateStep(
      X509_gmtime_adj(X509_getm_notBefore(certificate), validity.from) != nullptr &&
          X509_gmtime_adj(X509_getm_notAfter(certificate), validity.until) != nullptr,
      "validity");
}

// The PEM pair carries the certificate's own key, never the signer's when the two differ. Any
// field changed after this call would break the signature.
SimCertificate signedPair(X509* certificate, EVP_PKEY* key, EVP_PKEY* signer) {
  // X509_sign returns the signature's size, not 1, hence the test for above zero.
  requireCertificateStep(X509_sign(certificate, signer, EVP_sha256()) > 0, "signature");
  return SimCertificate{simopenssl::pemOf(certificate), simopenssl::pemOf(key)};
}

SimCertificate selfSignedWith(const char* commonName, long serial, Validity validity) {
  const simopenssl::Key key = newKey();
  const simopenssl::Certificate certificate = newCertificate(key.get(), commonName, serial);
  setValidity(certificate.get(), validity);
  return signedPair(certificate.get(), key.get(), key.get());
}

SimCertificate authority() {
  const simopenssl::Key key = newKey();
  const simopenssl::Certificate certificate = newCertificate(key.get(), "hubsim CA", 5000);
  setValidity(certificate.get(), kAuthority);
  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  return signedPair(certificate.get(), key.get(), key.get());
}

SimCertificate issuedBy(const SimCertificate& issuer, const char* commonName, long serial,
                        Validity validity) {
  const simopenssl::Certificate issuerCertificate =
      simopenssl::readCertificate(issuer.certificatePem);
  const simopenssl::Key issuerKey = simopenssl::readKey(issuer.keyPem);
  requireCertificateStep(issuerCertificate && issuerKey, "issuer");
  const simopenssl::Key key = newKey();
  const simopenssl::Certificate certificate = newCertificate(key.get(), commonName, serial);
  setValidity(certificate.get(), validity);
  // Replaces the self-issued name set by newCertificate. It has to equal the issuer's subject, or
  // a verifier cannot build the chain to it.
  requireCertificateStep(
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate.get())) == 1,
      "issuer name");
  return signedPair(certificate.get(), key.get(), issuerKey.get());
}

SimCertificate clientLike() {
  const simopenssl::Key key = newKey();
  const simopenssl::Certificate certificate = newCertificate(key.get(), "CN", 5);
  // Fixed times with two-digit years, where values below 50 mean 20xx: 02 is 2002 and 32 is 2032.
  requireCertificateStep(
      ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), "020630120000Z") == 1 &&
          ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), "320630120000Z") == 1,
      "validity");
  return signedPair(certificate.get(), key.get(), key.get());
}

}  // namespace

// Members are initialised in the order the class declares them, so ca must stay declared ahead of
// caSigned and caSignedExpired, which read it.
SimCertificates::SimCertificates()
    : selfSigned(selfSignedWith("hubsim", 1001, kValid)),
      otherKey(selfSignedWith("hubsim other key", 1002, kValid)),
      expired(selfSignedWith("hubsim expired", 1003, kExpired)),
      notYetValid(selfSignedWith("hubsim not yet valid", 1004, kNotYetValid)),
      ca(authority()),
      caSigned(issuedBy(ca, "hubsim CA-signed", 5001, kValid)),
      caSignedExpired(issuedBy(ca, "hubsim CA-signed expired", 5002, kExpired)),
      client(clientLike()) {}

const SimCertificates& SimCertificates::shared() {
  // Initialised once even when threads race for it; if the constructor throws, the next call tries
  // again.
  static const SimCertificates certificates;
  return certificates;
}

std::string SimCertificates::sha256Fingerprint(const std::string& certificatePem) {
  const simopenssl::Certificate certificate = simopenssl::readCertificate(certificatePem);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest, &size) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // Room for a colon, two digits and the terminating zero. Bytes 0x0A and 0xFF become "0A:FF",
    // and a full digest of 32 bytes gives 95 characters.
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += pair;
  }
  return text;
}
