#include "HubCertificatePins.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "core/AtomicFileReplacement.h"
#include "core/CertificateFiles.h"
#include "core/FileOwnership.h"
#include "core/RegularFileTail.h"
#include "core/TextHelpers.h"

namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kPinMode = 0644;

using OwnedX509 = std::unique_ptr<X509, decltype(&X509_free)>;
using OwnedPinBio = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// Null with missing set when there is no pin file; null with missing clear when there
// is one that does not hold a certificate (or cannot be read). The folder lies in the home of
// the person who ran sudo, who could put a link or a named pipe in the pin's place: neither
// is followed nor waited on, and the hub is refused.
OwnedX509 readPin(const wxString& path, bool& missing) {
  OwnedX509 pinned(nullptr, X509_free);
  const RegularFileTail pin = readRegularFileTail(path, CertificateFiles::kLargestCertificate);
  missing = pin.outcome == RegularFileTail::Outcome::Missing;
  if (!pin.read() || pin.cut) return pinned;
  OwnedPinBio in(BIO_new_mem_buf(pin.bytes.data(), static_cast<int>(pin.bytes.size())),
                 BIO_free_all);
  if (in) pinned.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  return pinned;
}

// Written beside the pin and renamed onto it, so that a reader (or a crash) never meets a
// half-written pin, which would refuse the hub for good.
bool writePin(X509* certificate, const wxString& path) {
  AtomicFileReplacement replacement(path, kPinMode);
  if (!replacement.ready()) return false;
  OwnedPinBio out(BIO_new_fd(replacement.descriptor(), BIO_NOCLOSE), BIO_free_all);
  const bool written =
      out && PEM_write_bio_X509(out.get(), certificate) == 1 && BIO_flush(out.get()) == 1;
  return written && replacement.commit();
}

}  // namespace

HubCertificatePins::HubCertificatePins(const wxString& configFilePath)
    : configFile(configFilePath) {}

wxString HubCertificatePins::directory() const {
  const std::size_t separator = configFile.rfind('/');
  if (separator == wxString::npos) return CertificateFiles::kPinDirectory;
  return configFile.Left(separator) + "/" + CertificateFiles::kPinDirectory;
}

wxString HubCertificatePins::pinPath(const wxString& hubSerial) const {
  const int limit = static_cast<int>(std::min<std::size_t>(hubSerial.length(), INT_MAX));
  wxString name = sanitizeIdentifier(hubSerial, limit);
  // Sanitising keeps "/" out but lets dots through, so a serial of dots alone could name
  // "." or "..", the directory itself or its parent, wherever the ".pem" suffix is ever
  // left off. Never starting with a dot also keeps the pin out of hidden files.
  if (name.StartsWith(".")) name[0] = '0';
  return directory() + "/" + name + ".pem";
}

wxString HubCertificatePins::checkOrPin(X509* presented, const wxString& hubSerial,
                                        bool autoRegister) const {
  if (!presented) return "Server did not provide certificate!";
  // A serial that is missing, or not text, reads as empty. Pinned under the bare ".pem", the
  // first such hub would stand for every other one, which would then be refused as a hub whose
  // certificate changed; and a pin left there from before must not let any hub in either.
  if (hubSerial.empty()) return "Hub gave no usable serial, so its certificate cannot be pinned";
  const wxString pinDirectory = directory();
  // Open to all, since the expiry warnings and the certificate operations read it too. A
  // failure here shows up when the pin is written.
  makeDirectoriesForInvokingUser(pinDirectory, kDirectoryMode);
  const wxString path = pinPath(hubSerial);

  bool missing = false;
  const OwnedX509 pinned = readPin(path, missing);
  // Left in the queue, the errors of a failed read would be taken for the next TLS call's.
  ERR_clear_error();
  if (pinned) {
    if (X509_cmp(pinned.get(), presented) != 0)
      return "Cert DOES NOT match previous connection cert";
    return wxString();
  }
  if (!missing) {
    // Replacing a pin that cannot be read would let any hub take this serial over.
    wxLogError("Invalid Hub Cert file %s", path);
    return wxString::Format("Invalid Hub Cert for server %s", hubSerial);
  }
  if (!autoRegister) return wxString::Format("No cert for server %s", hubSerial);
  const bool saved = writePin(presented, path);
  ERR_clear_error();
  if (!saved) return wxString::Format("Unable to save cert for server %s", hubSerial);
  return wxString();
}
