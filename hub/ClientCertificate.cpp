/*
 * Makes a self-signed certificate and its RSA key as one PEM file, loads that file, and reads the
 * validity dates of a certificate. readOrCreateClientCertificate is the main path: it opens the
 * folder, tries to read, and only for a missing file generates, commits and reads again through
 * the same descriptor. missingClientCertificate supplies the decision whether making is allowed.
 * OpenSSL keeps its errors in a queue per thread, so failures here clear it before they return.
 */
#include "ClientCertificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "core/AtomicFileReplacement.h"
#include "core/CertificateFiles.h"
#include "core/RegularFileTail.h"
#include "core/ReplacementCharacters.h"
#include "core/SudoCaller.h"
#include "core/UniqueDescriptor.h"

namespace {

constexpr int kClientKeyBits = 4096;
// Never readable by others, not even for a moment, whatever the umask; and put in place
// whole, since a truncated key would be refused by every later TLS start and never replaced.
constexpr mode_t kClientCertificateMode = S_IRUSR | S_IWUSR;
constexpr std::size_t kCommonNameLimit = 45;
// Each certificate made here carries this same number and the same validity period.
constexpr long kSerialNumber = 5;
// UTCTime text: two digits each for year, month, day, hour, minute and second, then Z for UTC.
// Years below 50 count as 20xx. ASN1_UTCTIME_set_string refuses another form.
constexpr const char* kNotBefore = "020630120000Z";
constexpr const char* kNotAfter = "320630120000Z";

// One deleter for all the OpenSSL types used here. ASN1_INTEGER and ASN1_TIME are other names for
// ASN1_STRING, so a single overload serves the serial number and both times.
struct OpenSslFree {
  void operator()(X509* object) const { X509_free(object); }
  void operator()(ASN1_STRING* object) const { ASN1_STRING_free(object); }
  void operator()(EVP_PKEY* object) const { EVP_PKEY_free(object); }
  void operator()(EVP_PKEY_CTX* object) const { EVP_PKEY_CTX_free(object); }
  void operator()(BIGNUM* object) const { BN_free(object); }
  void operator()(BIO* object) const { BIO_free_all(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// Null on failure, after printing why.
Owned<EVP_PKEY> generateRsaKey(int bits) {
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  Owned<BIGNUM> exponent(BN_new());
  if (!context || !exponent) {
    std::printf("Certificate allocation failure\r");
    return nullptr;
  }
  // RSA_F4 is the public exponent 65537. The context must be initialised for key generation before
  // it accepts parameters. The set1 call leaves the exponent with its owner here, so it is still
  // freed on return.
  if (BN_set_word(exponent.get(), RSA_F4) != 1 || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0) {
    std::printf("Big number setup failure\r");
    return nullptr;
  }
  // Has to start as null: EVP_PKEY_keygen then allocates the key, which the return value takes
  // over.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0 ||
      EVP_PKEY_keygen(context.get(), &key) <= 0) {
    std::printf("RSA allocation failure\r");
    return nullptr;
  }
  return Owned<EVP_PKEY>(key);
}

bool fillAndSign(X509* certificate, EVP_PKEY* key, const wxString& commonName) {
  Owned<ASN1_STRING> serial(ASN1_INTEGER_new());
  Owned<ASN1_STRING> notBefore(ASN1_TIME_new());
  Owned<ASN1_STRING> notAfter(ASN1_TIME_new());
  if (!serial || !notBefore || !notAfter) {
    std::printf("Certificate allocation failure\r");
    return false;
  }
  // ToAscii puts an underscore for each character outside ASCII, as MBSTRING_ASC expects plain
  // text.
  const wxCharBuffer name = commonName.Left(kCommonNameLimit).ToAscii();
  // Points into the certificate, which keeps ownership; it must not be freed.
  X509_NAME* subject = X509_get_subject_name(certificate);
  // The chain stops at the first failure. Using the subject as the issuer makes the certificate
  // self-signed, and the signature comes last because it covers everything set before it.
  return ASN1_INTEGER_set(serial.get(), kSerialNumber) == 1 &&
         X509_set_serialNumber(certificate, serial.get()) == 1 &&
         X509_set_version(certificate, X509_VERSION_3) == 1 &&
         ASN1_UTCTIME_set_string(notBefore.get(), kNotBefore) == 1 &&
         ASN1_UTCTIME_set_string(notAfter.get(), kNotAfter) == 1 &&
         X509_set1_notBefore(certificate, notBefore.get()) == 1 &&
         X509_set1_notAfter(certificate, notAfter.get()) == 1 &&
         X509_set_pubkey(certificate, key) == 1 &&
         X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(name.data()), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(certificate, subject) == 1 &&
         X509_sign(certificate, key, EVP_sha256()) > 0;
}

bool writeKeyAndCertificate(int fd, EVP_PKEY* key, X509* certificate) {
  // BIO_NOCLOSE leaves the descriptor open, since the caller's replacement file still owns it and
  // has yet to commit.
  Owned<BIO> file(BIO_new_fd(fd, BIO_NOCLOSE));
  // The key goes first, without a passphrase, so the file mode is what protects it; the
  // certificate follows. The flush reports write errors before the caller commits.
  return file &&
         PEM_write_bio_PrivateKey_traditional(file.get(), key, nullptr, nullptr, 0, nullptr,
                                              nullptr) == 1 &&
         PEM_write_bio_X509(file.get(), certificate) == 1 && BIO_flush(file.get()) == 1;
}

// Fills the new file with a fresh key and its certificate and puts it in place.
bool writeNewClientCertificate(AtomicFileReplacement& file, const wxString& commonName,
                               const wxString& filePath, int keyBits) {
  const std::string shown = utf8WithReplacementCharacters(filePath);
  if (!file.ready()) {
    // Raised into OpenSSL's queue so that the printed code is the one a failed BIO file
    // open would give.
    ERR_raise_data(ERR_LIB_SYS, errno, "calling open(%s)", shown.c_str());
    std::printf("Unable to create file %s %lu\n", shown.c_str(), ERR_peek_last_error());
  }
  std::printf("Creating cert in %s\n", shown.c_str());

  // A file that is not ready falls through to the check below instead of returning, so all
  // failures share the one exit that clears the error queue.
  bool done = false;
  Owned<X509> certificate(X509_new());
  if (!file.ready() || !certificate) {
    std::printf("Certificate allocation failure\r");
  } else if (Owned<EVP_PKEY> key = generateRsaKey(keyBits)) {
    // commit is reached only when the signed certificate and the key are completely written.
    done = fillAndSign(certificate.get(), key.get(), commonName) &&
           writeKeyAndCertificate(file.descriptor(), key.get(), certificate.get()) && file.commit();
  }
  if (!done) {
    // Left in the queue, these errors would be taken for the next TLS call's own.
    ERR_clear_error();
    return false;
  }
  std::printf("Certificate %s generation complete.\n", shown.c_str());
  return true;
}

}  // namespace

bool createClientCertificate(const wxString& commonName, const wxString& filePath) {
  return createClientCertificateOfSize(commonName, filePath, kClientKeyBits);
}

bool createClientCertificateOfSize(const wxString& commonName, const wxString& filePath,
                                   int keyBits) {
  AtomicFileReplacement file(filePath, kClientCertificateMode);
  return writeNewClientCertificate(file, commonName, filePath, keyBits);
}

// Without sudo a missing file may be made anywhere. Under sudo it may be made only when the path
// equals the default one, which the empty configured path asks for here.
MissingClientCertificate missingClientCertificate(const wxString& path,
                                                  const wxString& configFilePath) {
  if (!sudoId("SUDO_UID") || path == clientCertificatePath(wxString(), configFilePath)) {
    return MissingClientCertificate::Make;
  }
  return MissingClientCertificate::Refuse;
}

// Returns an empty text on success and otherwise the message for the user; pem is assigned only on
// success.
wxString readOrCreateClientCertificate(const wxString& path, MissingClientCertificate missing,
                                       std::string& pem) {
  const LinkInPlace links = linkPolicyForSettings();
  std::string name;
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  // One descriptor of the folder for the look, the making and the reading: a folder swapped
  // for a link meanwhile leads none of them elsewhere.
  const UniqueDescriptor folder(openFolderOfFile(path, links, name, outcome, error));
  // A folder that could not be opened is turned into an unread file with the same outcome and
  // error, so the branches below handle both cases alike.
  RegularFileTail file = folder.get() < 0
                             ? RegularFileTail::notRead(outcome, error)
                             : readWholeRegularFileAt(folder.get(), name,
                                                      CertificateFiles::kLargestCertificate, links);
  if (file.outcome == RegularFileTail::Outcome::Missing &&
      missing == MissingClientCertificate::Refuse) {
    wxLogWarning(
        "Client certificate %s not made: run through sudo, a missing client certificate is made "
        "only as \"%s\" in the settings folder, never at a configured path",
        path, kClientCertificateFileName);
    return wxString::Format("Unable to load client certificate %s: %s", path, file.reason());
  }
  if (file.outcome == RegularFileTail::Outcome::Missing) {
    wxLogMessage("Client certificate not found, generating self-signed cert");
    AtomicFileReplacement made(folder.get(), name, path, kClientCertificateMode);
    // The common name is the literal text "CN".
    if (!writeNewClientCertificate(made, "CN", path, kClientKeyBits)) {
      return "Error in certificate generation";
    }
    // The new file is read back under the same size limit and link policy as an existing one,
    // rather than taken from memory.
    file = readWholeRegularFileAt(folder.get(), name, CertificateFiles::kLargestCertificate, links);
  }
  // An empty file reads without error but holds no certificate. A file that exists and is unusable
  // is refused, never replaced by a new one.
  if (!file.read() || file.bytes.empty()) {
    const wxString reason = file.read() ? wxString("it is empty") : file.reason();
    wxLogWarning("Client certificate %s refused: %s", path, reason);
    return wxString::Format("Unable to load client certificate %s: %s", path, reason);
  }
  pem = std::move(file.bytes);
  return wxString();
}

// A configured path wins; otherwise the certificate sits beside the configuration file.
// "/etc/app/a.conf" gives a path in "/etc/app", while "a.conf" and "/a.conf" have no usable folder
// and give an empty path.
wxString clientCertificatePath(const wxString& configuredPath, const wxString& configFilePath) {
  if (!configuredPath.empty()) return configuredPath;
  const std::size_t separator = configFilePath.rfind('/');
  if (separator == wxString::npos || separator == 0) return wxString();
  return configFilePath.Left(separator) + "/" + kClientCertificateFileName;
}

// The two dates count only when this returns true: if the second conversion fails, notBefore is
// already filled.
bool readCertificateDates(const char* pem, std::size_t length, std::tm& notBefore,
                          std::tm& notAfter) {
  // The BIO takes an int length and reads a negative one as "up to the terminating zero", so a
  // larger size is refused before the cast. It reads the caller's memory without copying it.
  Owned<BIO> memory(length <= INT_MAX ? BIO_new_mem_buf(pem, static_cast<int>(length)) : nullptr);
  if (!memory) {
    std::printf("Unable to create mem_buf for cert!");
    ERR_clear_error();
    return false;
  }
  // Skips PEM blocks of other kinds, so a private key ahead of the certificate does no harm.
  Owned<X509> certificate(PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    std::printf("Unable to read cert.");
    ERR_clear_error();
    return false;
  }
  // A parsed certificate may still carry a time text that does not convert.
  const bool converted = ASN1_TIME_to_tm(X509_get0_notBefore(certificate.get()), &notBefore) == 1 &&
                         ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &notAfter) == 1;
  ERR_clear_error();
  return converted;
}
