#include "HubBacklogs.h"

#include <map>
#include <mutex>
#include <utility>

#include "BacklogTotals.h"
#include "HubBacklog.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::pair<wxString, std::int32_t>, std::weak_ptr<HubBacklog>> backlogs;
  BacklogTotals totals;
};

// Never destroyed: an event that still waits when the process ends gives its count back
// to the totals as the application object deletes it, whenever that is.
Registry& registry() {
  static Registry* const only = new Registry;
  return *only;
}

}  // namespace

std::shared_ptr<HubBacklog> HubBacklogs::forHub(const wxString& host, std::int32_t port) {
  Registry& all = registry();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (auto entry = all.backlogs.begin(); entry != all.backlogs.end();) {
    entry = entry->second.expired() ? all.backlogs.erase(entry) : std::next(entry);
  }
  std::weak_ptr<HubBacklog>& slot = all.backlogs[{host, port}];
  std::shared_ptr<HubBacklog> backlog = slot.lock();
  if (!backlog) {
    backlog = std::make_shared<HubBacklog>(all.totals);
    slot = backlog;
  }
  return backlog;
}

BacklogTotals& HubBacklogs::totals() { return registry().totals; }
