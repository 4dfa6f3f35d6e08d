#pragma once
// A platform driver that only keeps what the driver base hands it: how often it was stopped
// and the messages given back to it.
#include <vector>

#include "usb/ClientDriverBase.h"

class RecordingDriver : public ClientDriverBase {
 public:
  struct Returned {
    std::uint8_t type;
    std::uint16_t connectionId;
  };

  using ClientDriverBase::ClientDriverBase;
  using ClientDriverBase::insertBoundDevice;
  using ClientDriverBase::removeBoundDevice;

  bool start(Application*) override { return true; }
  void stop() override { ++stops; }
  wxString get_device_usb_path(std::uint32_t, std::uint16_t) override { return wxString(); }
  void freeMessage(MessageBuffer message, std::uint16_t connectionId) override {
    returned.push_back({messageType(message.get()), connectionId});
  }

  int stops = 0;
  std::vector<Returned> returned;
};
