#pragma once
// Trust on first use for hub certificates: the first certificate a hub presents is kept
// in "rmxucerts" beside the configuration file, one file per hub serial, and every later
// connection to that serial must present the same one.
#include <openssl/types.h>
#include <wx/string.h>

class HubCertificatePins {
 public:
  explicit HubCertificatePins(const wxString& configFilePath);

  // "<directory of the configuration file>/rmxucerts"; relative when the configuration
  // path has no "/".
  wxString directory() const;
  // "<directory>/<serial>.pem" with the serial made safe as a file name: always a file
  // directly inside the directory, whatever the hub sends. No hub's pin for an empty serial.
  wxString pinPath(const wxString& hubSerial) const;

  // Empty when the hub is accepted: its certificate equals the pinned one, or there was
  // none and it has just been pinned (only when autoRegister is set). Otherwise why it is
  // refused. A pin file that cannot be read refuses the hub and is left as it is, and a hub
  // without a serial is refused, since it has nothing to be pinned under. Creates the
  // directory when missing. The caller keeps its reference to the certificate.
  wxString checkOrPin(X509* presented, const wxString& hubSerial, bool autoRegister) const;

 private:
  wxString configFile;
};
