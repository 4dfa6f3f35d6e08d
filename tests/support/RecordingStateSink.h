#pragma once
// A ServiceStateSink that keeps what it was handed, in order, for tests without a display.
// Thread-safe: the poll thread hands, the test reads.
#include <mutex>
#include <vector>

#include "gui/ServiceStateSink.h"

class RecordingStateSink : public ServiceStateSink {
 public:
  // One handed item: its event id (14, 105, 15, 123; 33 for the end of the service, 32 for
  // an unreadable state) and the record or message.
  struct Item {
    int id = 0;
    ConnectionEvent connection;
    GroupEvent group;
    DeviceEvent device;
    wxString message;
  };

  void connectionChanged(const ConnectionEvent& record) override {
    Item item;
    item.id = 14;
    item.connection = record;
    add(item);
  }
  void groupChanged(const GroupEvent& record) override {
    Item item;
    item.id = 105;
    item.group = record;
    add(item);
  }
  void deviceChanged(const DeviceEvent& record) override {
    Item item;
    item.id = 15;
    item.device = record;
    add(item);
  }
  void connectionsCleared() override { add(Item{123, {}, {}, {}, {}}); }
  void serviceEnded() override { add(Item{33, {}, {}, {}, {}}); }
  void stateUnreadable(const wxString& message) override { add(Item{32, {}, {}, {}, message}); }

  // Everything handed since the last take, and forgets it.
  std::vector<Item> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Item> taken;
    taken.swap(items);
    return taken;
  }
  // The ids handed so far (not forgotten).
  std::vector<int> ids() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> result;
    for (const Item& item : items) result.push_back(item.id);
    return result;
  }

 private:
  void add(const Item& item) {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(item);
  }
  std::mutex mutex;
  std::vector<Item> items;
};
