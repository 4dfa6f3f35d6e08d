#pragma once
// Hub certificates for TLS tests, made when first asked for and then kept for the rest of the
// process, so that no key ever lives in the source tree. Their keys are P-256: a test makes
// several, and a hub's key size is not what the tests are about.
#include <string>

#include "testbed/hubsim/SimCertificate.h"

class SimCertificates {
 public:
  // Throws std::runtime_error when OpenSSL cannot make them.
  static const SimCertificates& shared();

  // The SHA-256 digest of the certificate as upper-case hex pairs joined by colons, as
  // people compare fingerprints; empty when the text holds no certificate.
  static std::string sha256Fingerprint(const std::string& certificatePem);

  // Self-signed unless said otherwise; "valid" runs from a day ago to a year ahead.
  const SimCertificate selfSigned;
  const SimCertificate otherKey;     // valid too, but neither its key nor itself is selfSigned's
  const SimCertificate expired;      // its notAfter was a day ago
  const SimCertificate notYetValid;  // its notBefore is a day ahead
  const SimCertificate ca;           // a certificate authority, valid for ten years
  const SimCertificate caSigned;     // valid, issued by ca
  const SimCertificate caSignedExpired;  // issued by ca, its notAfter was a day ago
  // What a client presents: CN=CN, serial 5, from 30 June 2002 to 30 June 2032 at 12:00 UTC.
  const SimCertificate client;

 private:
  SimCertificates();
};
