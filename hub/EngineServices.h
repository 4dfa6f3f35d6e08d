#pragma once
#include <cstdint>
#include <mutex>

#include "ClientDriverSlot.h"
#include "core/Application.h"

// What the hub link and hub discovery need of the in-process engine beyond Application.
// Only an engine implements it; the desktop front end of a service runs no hub code.
class EngineServices : public Application {
 public:
  // The configuration file in use; the client certificate and "rmxucerts" lie beside it.
  virtual wxString getConfigFilePath() = 0;
  // Whether a hub is hidden: by its name (and port) or by a resolved numeric address.
  // Any thread.
  virtual bool isHiddenHub(const wxString& hostOrName, std::uint32_t port, bool byName) = 0;
  // The largest hub message this client accepts, in bytes; a non-zero argument lowers it.
  virtual std::uint32_t managerRxBufferSize(std::uint32_t minimum) = 0;
  // Held by every TLS start while it loads or creates the client certificate file.
  virtual std::mutex& certificateMutex() = 0;
  virtual ClientDriverSlot& clientDriverSlot() = 0;
  // Writes the settings file now; used when the program must end at once.
  virtual void flushConfig() = 0;
  // Whether a live connection other than the asking one already carries this hub serial.
  virtual bool hasDuplicateName(const wxString& hubSerial, std::uint16_t connectionId) = 0;
  // The device's password has gone to the hub of that connection, whoever gave it: the hub's
  // next answer for the device is one this client asked for. Main thread.
  virtual void devicePasswordSent(std::uint32_t address, std::uint16_t connectionId) = 0;
};
