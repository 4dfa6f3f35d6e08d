#pragma once
// The client certificate every TLS connection to a hub presents: where its file lies,
// how the program makes one when it has none, and the validity dates of a certificate.
#include <wx/string.h>

#include <cstddef>
#include <ctime>
#include <string>

// The client certificate file's name in the settings folder, where it lies unless the
// settings name another path.
inline constexpr const char* kClientCertificateFileName = "rmxu_client_cert.pem";

// Replaces the file with an unencrypted 4096-bit RSA key (PKCS #1 PEM) followed by its
// self-signed certificate for "CN=<commonName>" (cut to 45 characters), valid from
// 2002-06-30 to 2032-06-30 12:00:00 UTC. The file is readable and writable by its owner
// only; giving it to the invoking user is the caller's part. Progress and failures go to
// standard output. False when anything failed; no partial file is then left behind.
bool createClientCertificate(const wxString& commonName, const wxString& filePath);

// As createClientCertificate with a key of keyBits bits, for callers that cannot wait
// the seconds a 4096-bit key takes.
bool createClientCertificateOfSize(const wxString& commonName, const wxString& filePath,
                                   int keyBits);

// Whether a missing client certificate file is made where its path leads.
enum class MissingClientCertificate { Make, Refuse };

// Make, except for a sudo caller (SUDO_UID names one, see sudoId) and a path other than the
// default one in the settings folder (clientCertificatePath without a configured path): a
// configured path is the person's own text, which their links may lead into any folder of
// the system, and root makes no file there. A file that is there is still read.
MissingClientCertificate missingClientCertificate(const wxString& path,
                                                  const wxString& configFilePath);

// The client certificate file's text for a TLS start, in `pem`; empty on success, else the
// error text for the TLS start. The file is read through the descriptor of the folder that
// holds it, as the settings are: a link in its place (or the folder's) is refused when a sudo
// caller is involved (linkPolicyForSettings), and in every run a named pipe, a device or a
// file larger than CertificateFiles::kLargestCertificate is refused without waiting on it
// (logged). A missing file is first made in that same folder (as createClientCertificate
// makes it, for "CN"), when `missing` allows it (a refusal is logged), and goes to the
// invoking user when that folder lies in their home. Callers serialise it (the certificate
// lock), so that two TLS starts make one file.
wxString readOrCreateClientCertificate(const wxString& path, MissingClientCertificate missing,
                                       std::string& pem);

// The configured path when it is not empty; otherwise "rmxu_client_cert.pem" beside the
// configuration file. Empty when there is neither (no "/" after the path's first
// character).
wxString clientCertificatePath(const wxString& configuredPath, const wxString& configFilePath);

// The validity dates (UTC) of the first PEM certificate in the text. False, with a line
// on standard output, when there is none.
bool readCertificateDates(const char* pem, std::size_t length, std::tm& notBefore,
                          std::tm& notAfter);
