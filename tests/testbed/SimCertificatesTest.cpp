// The simulator's certificates, checked with OpenSSL's own verification the way a client
// would check a hub: each one must fail or pass for exactly the reason it was made for.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <string>

#include "testbed/hubsim/SimCertificates.h"
#include "testbed/hubsim/SimOpenSsl.h"
#include "testbed/hubsim/SimPemFile.h"

namespace {

const SimCertificates& certificates() { return SimCertificates::shared(); }

// X509_V_OK or the verification error for the certificate, with only `trusted` trusted.
int verification(const std::string& pem, X509_STORE* trusted) {
  const simopenssl::Certificate certificate = simopenssl::readCertificate(pem);
  const std::unique_ptr<X509_STORE_CTX, simopenssl::Free> context(X509_STORE_CTX_new());
  // The null argument means no intermediate certificates are offered, so a chain can only come
  // from the certificate itself and the store. Setup failures give -1, which differs from
  // X509_V_OK (0) and so can't pass for a successful verification.
  if (!certificate || !context ||
      X509_STORE_CTX_init(context.get(), trusted, certificate.get(), nullptr) != 1) {
    return -1;
  }
  // The return value isn't needed: the context keeps the error, and it stays X509_V_OK when
  // verification succeeds.
  X509_verify_cert(context.get());
  return X509_STORE_CTX_get_error(context.get());
}

int verification(const std::string& pem, const std::string& trustedPem) {
  const std::unique_ptr<X509_STORE, simopenssl::Free> store(X509_STORE_new());
  const simopenssl::Certificate trusted = simopenssl::readCertificate(trustedPem);
  // A trustedPem that yields no certificate leaves the store empty, so nothing is trusted, and
  // that isn't an error here. The store takes its own reference to an added certificate, so both
  // owners can release theirs.
  if (!store || (trusted && X509_STORE_add_cert(store.get(), trusted.get()) != 1)) return -1;
  return verification(pem, store.get());
}

// Below zero: the moment lies before now; above: after it.
int comparedWithNow(const ASN1_TIME* moment) { return X509_cmp_current_time(moment); }

bool keyFits(const SimCertificate& pair) {
  const simopenssl::Certificate certificate = simopenssl::readCertificate(pair.certificatePem);
  const simopenssl::Key key = simopenssl::readKey(pair.keyPem);
  // Compares the certificate's public key with that of the private key; a pair where either part
  // can't be read counts as not fitting.
  return certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
}

}  // namespace

TEST(SimCertificates, EachFailsOrPassesVerificationForItsOwnReason) {
  const SimCertificates& made = certificates();
  // Checked for every pair first, as the verifications below look only at certificates and would
  // not notice a wrong private key.
  for (const SimCertificate* pair :
       {&made.selfSigned, &made.otherKey, &made.expired, &made.notYetValid, &made.ca,
        &made.caSigned, &made.caSignedExpired, &made.client}) {
    EXPECT_TRUE(keyFits(*pair)) << pair->certificatePem;
  }
  EXPECT_EQ(verification(made.selfSigned.certificatePem, ""),
            X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  EXPECT_EQ(verification(made.otherKey.certificatePem, ""), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  // The same certificate as above now passes because it is its own trust anchor, which shows that
  // missing trust was the only thing wrong with it.
  EXPECT_EQ(verification(made.selfSigned.certificatePem, made.selfSigned.certificatePem),
            X509_V_OK);
  // Trusting the certificate itself takes the self-signed error out of the way, leaving its dates
  // as the reason to fail. The next check does the same for the one that isn't valid yet.
  EXPECT_EQ(verification(made.expired.certificatePem, made.expired.certificatePem),
            X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_EQ(verification(made.notYetValid.certificatePem, made.notYetValid.certificatePem),
            X509_V_ERR_CERT_NOT_YET_VALID);
  EXPECT_EQ(verification(made.caSigned.certificatePem, ""),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  // Adding the CA to the store is the only change from the check before. That it passes also shows
  // the CA itself is valid, so the expiry reported next belongs to the leaf.
  EXPECT_EQ(verification(made.caSigned.certificatePem, made.ca.certificatePem), X509_V_OK);
  EXPECT_EQ(verification(made.caSignedExpired.certificatePem, made.ca.certificatePem),
            X509_V_ERR_CERT_HAS_EXPIRED);

  const simopenssl::Certificate expired = simopenssl::readCertificate(made.expired.certificatePem);
  const simopenssl::Certificate early =
      simopenssl::readCertificate(made.notYetValid.certificatePem);
  // The errors above each concern one end of the validity period; these checks pin both ends, in
  // the past for one certificate and in the future for the other.
  ASSERT_TRUE(expired && early);
  // X509_cmp_current_time returns 0 on an error, so the strict comparisons also fail for a time
  // that can't be read.
  EXPECT_LT(comparedWithNow(X509_get0_notBefore(expired.get())), 0);
  EXPECT_LT(comparedWithNow(X509_get0_notAfter(expired.get())), 0);
  EXPECT_GT(comparedWithNow(X509_get0_notBefore(early.get())), 0);
  EXPECT_GT(comparedWithNow(X509_get0_notAfter(early.get())), 0);

  const simopenssl::Certificate first = simopenssl::readCertificate(made.selfSigned.certificatePem);
  const simopenssl::Certificate second = simopenssl::readCertificate(made.otherKey.certificatePem);
  ASSERT_TRUE(first && second);
  EXPECT_NE(X509_cmp(first.get(), second.get()), 0);
  // EVP_PKEY_eq returns 1 only for equal keys, and 0 or a negative value otherwise, hence the
  // comparison with 1. Different certificates alone would not prove different keys.
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(first.get()), X509_get0_pubkey(second.get())), 1);
  EXPECT_NE(SimCertificates::sha256Fingerprint(made.selfSigned.certificatePem),
            SimCertificates::sha256Fingerprint(made.otherKey.certificatePem));
}

TEST(SimCertificates, ClientCertificateLooksLikeAClientsOwn) {
  const simopenssl::Certificate client =
      simopenssl::readCertificate(certificates().client.certificatePem);
  ASSERT_TRUE(client);
  // Zeroed, so a missing common name leaves an empty string and the comparison below fails
  // cleanly.
  char commonName[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(client.get()), NID_commonName, commonName,
                            sizeof commonName);
  EXPECT_STREQ(commonName, "CN");
  // Equal names make the certificate self-issued; its signature isn't checked here.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(client.get()), X509_get_issuer_name(client.get())),
            0);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(client.get())), 5);
  // The version field counts from zero: 2 stands for X.509 v3.
  EXPECT_EQ(X509_get_version(client.get()), 2);
  // A blank certificate that serves only to hold the two expected times. Two-digit years below 50
  // are read as 20xx, so the period from 02 to 32 spans thirty years.
  const simopenssl::Certificate reference(X509_new());
  ASSERT_TRUE(reference);
  ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notBefore(reference.get()), "020630120000Z"), 1);
  ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notAfter(reference.get()), "320630120000Z"), 1);
  // Compares moments rather than encodings; an error gives -2, which fails as well.
  EXPECT_EQ(
      ASN1_TIME_compare(X509_get0_notBefore(client.get()), X509_get0_notBefore(reference.get())),
      0);
  EXPECT_EQ(
      ASN1_TIME_compare(X509_get0_notAfter(client.get()), X509_get0_notAfter(reference.get())), 0);
}

TEST(SimCertificates, FingerprintIsTheDigestAndPemFilesServeAsTrustStores) {
  const std::string pem = certificates().selfSigned.certificatePem;
  const simopenssl::Certificate certificate = simopenssl::readCertificate(pem);
  ASSERT_TRUE(certificate);
  // Must be null: i2d_X509 then allocates the buffer and leaves the pointer at its start, to be
  // released with OPENSSL_free. Given a buffer, it would write there and move the pointer past the
  // end.
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate.get(), &der);
  ASSERT_GT(size, 0);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  ASSERT_EQ(
      EVP_Digest(der, static_cast<std::size_t>(size), digest, &digestSize, EVP_sha256(), nullptr),
      1);
  OPENSSL_free(der);
  std::string expected;
  static const char kHex[] = "0123456789ABCDEF";
  // Two uppercase digits per byte with a colon before every byte but the first: 0x3A becomes "3A",
  // and the 32 bytes of SHA-256 give 64 digits and 31 colons, 95 characters.
  for (unsigned int i = 0; i < digestSize; ++i) {
    if (i != 0) expected += ':';
    expected += kHex[digest[i] >> 4];
    expected += kHex[digest[i] & 0xF];
  }
  EXPECT_EQ(SimCertificates::sha256Fingerprint(pem), expected);
  EXPECT_EQ(SimCertificates::sha256Fingerprint("no certificate"), "");

  // Declared outside the block so that the path can still be checked after the file's object is
  // gone.
  std::string path;
  {
    const SimPemFile authority(certificates().ca.certificatePem);
    path = authority.path();
    const std::unique_ptr<X509_STORE, simopenssl::Free> store(X509_STORE_new());
    ASSERT_TRUE(store);
    // Here the CA reaches the store through the file, so the verification that follows passes only
    // if the file holds a usable copy of it.
    ASSERT_EQ(X509_STORE_load_file(store.get(), path.c_str()), 1);
    EXPECT_EQ(verification(certificates().caSigned.certificatePem, store.get()), X509_V_OK);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the file goes with its object";
}
