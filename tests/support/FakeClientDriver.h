/*
 * Stands in for a driver by recording messages and unbind notices in the order they arrive and by
 * answering queries from fields that the test fills in. One mutex guards the two records and the
 * path map, since calls may come from other threads than the test's.
 */
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hub/ClientDriver.h"

// A client driver that keeps what it is given, for components that hand messages to the
// driver before the Linux driver exists.
class FakeClientDriver : public ClientDriver {
 public:
  struct Queued {
    // Owned here from driverTxPut on; the length is not kept, so a reader has to take it from the
    // message itself.
    std::unique_ptr<std::uint8_t[]> message;
    std::uint16_t connectionId;
  };

  void driverTxPut(std::unique_ptr<std::uint8_t[]> message, std::uint16_t connectionId) override {
    std::lock_guard<std::mutex> lock(mutex);
    queued.push_back({std::move(message), connectionId});
  }
  void prepareDeviceUnbind(std::uint32_t address, std::uint16_t connectionId) override {
    std::lock_guard<std::mutex> lock(mutex);
    unbindNotices.emplace_back(address, connectionId);
  }
  wxString get_device_usb_path(std::uint32_t address, std::uint16_t connectionId) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Address and connection must both match: the same address on another connection gives an
    // empty string.
    const auto found = usbPaths.find({address, connectionId});
    return found == usbPaths.end() ? wxString() : found->second;
  }
  std::int32_t getDriverVersion() const override { return version; }
  std::int32_t getDriverFlags() const override { return flags; }
  int getUsedDeviceCount() const override { return usedDevices; }

  // Read without the mutex, like the two fields below, so set them before another thread can ask.
  std::int32_t version = 0;
  std::int32_t flags = 0;
  int usedDevices = 0;
  std::map<std::pair<std::uint32_t, std::uint16_t>, wxString> usbPaths;
  // Public so that a test can hold it while it reads or changes the containers below and the paths
  // above.
  std::mutex mutex;
  std::vector<Queued> queued;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> unbindNotices;
};
