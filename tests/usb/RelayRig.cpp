/*
 * Brings up the bridge in stages, then drives it by posting events and delivering them until the
 * expected effect shows or kSeconds runs out. Connection snapshots gather in states, which reached
 * searches; use and release instead watch the controller's port table. The constructor stops at
 * the first stage that fails and leaves driver null, so the test must check ready() before using
 * the rig. The destructor copes with whichever stages were built.
 */
#include "RelayRig.h"

#include <algorithm>

#include "core/EventBus.h"
#include "tests/support/EventLoop.h"

namespace {

constexpr double kSeconds = 30;

}  // namespace

RelayRig::RelayRig() {
  VhciSysfs::resetWalkPositions();
  simulator = std::make_unique<VhciSimulator>();
  if (!simulator->mount(failure)) return;
  app.configWriteBool("/General/AutoFind", false);
  app.configWriteBool("/General/EncryptAll", false);
  app.configWriteString("/Settings/ClientId", "client-1");
  // Installed before the manager exists, hence the null check: until then no name counts as a
  // duplicate.
  app.duplicateCheck = [this](const wxString& serial, std::uint16_t id) {
    return manager && manager->hasDuplicateName(serial, id);
  };
  bindings.bind(EVT_CONNECTION_STATE, &RelayRig::onState, this);
  bindings.bind(EVT_APP_EXIT_READY, &RelayRig::onExitReady, this);
  ConnectionManager::Timing timing;
  timing.refreshStep = std::chrono::milliseconds(10);
  manager = std::make_unique<ConnectionManager>(&app, app.clientDriverSlot(), timing);
  app.connectionManager = manager.get();
  auto started = std::make_unique<LinuxClientDriver>(&app, false);
  // The driver is kept in a local until it has started, because a non-null member is what ready()
  // reports. On failure the manager is already running and the destructor still shuts it down.
  if (!started->start(&app)) {
    failure = "the driver did not start";
    return;
  }
  driver = std::move(started);
  app.clientDriverSlot() = driver.get();
}

RelayRig::~RelayRig() {
  // The engine's order: the driver stops first (its devices detached), then the connections
  // close; only then, with no connection thread left to hand it a message, does it go.
  if (driver) driver->stop();
  if (manager) {
    postEvent<EVT_STOP_CONNECTIONS>();
    // The flag is set by onExitReady, which runs only while events are delivered here, so the
    // bindings must outlast this wait.
    deliverEventsUntil([&] { return exitReady; }, kSeconds);
    app.connectionManager = nullptr;
    manager.reset();
  }
  app.clientDriverSlot() = nullptr;
  driver.reset();
  bindings.unbindAll();
}

void RelayRig::onState(wxThreadEvent& event) {
  event.Skip();
  if (auto snapshot = takePayload<EVT_CONNECTION_STATE>(event)) states.push_back(*snapshot);
}

void RelayRig::onExitReady(wxThreadEvent&) { exitReady = true; }

bool RelayRig::reached(std::uint16_t connectionId, std::int32_t state) {
  return deliverEventsUntil(
      [&] {
        // The history is not cleared, so a state that was reported before this call, or has since
        // been left, also satisfies the wait.
        return std::any_of(states.begin(), states.end(), [&](const ConnectionEvent& snapshot) {
          return snapshot.connectionId == connectionId && snapshot.state == state;
        });
      },
      kSeconds);
}

bool RelayRig::connect(const HubSimulator& hub, std::uint16_t expectedId) {
  HostPortPayload address;
  address.host = "127.0.0.1";
  address.port = hub.port();
  postEvent<EVT_KNOWN_HUB_ADD>(address);
  return reached(expectedId, CONN_STATE_ACTIVE);
}

std::vector<unsigned> RelayRig::usedPorts() const {
  std::vector<unsigned> used;
  for (const VhciPort& port : simulator->ports()) {
    if (port.used) used.push_back(port.port);
  }
  return used;
}

std::optional<unsigned> RelayRig::use(std::uint32_t address, std::uint16_t connectionId) {
  const std::vector<unsigned> before = usedPorts();
  QualifiedAddressPayload device;
  device.address = address;
  device.connectionId = connectionId;
  postEvent<EVT_BIND_DEVICE>(device);
  std::vector<unsigned> after;
  const bool attached = deliverEventsUntil(
      [&] {
        after = usedPorts();
        // Expects exactly one more used port than before; another device attaching or detaching
        // meanwhile would upset the count.
        return after.size() == before.size() + 1;
      },
      kSeconds);
  if (!attached) return std::nullopt;
  for (unsigned port : after) {
    if (std::find(before.begin(), before.end(), port) == before.end()) return port;
  }
  return std::nullopt;
}

bool RelayRig::release(std::uint32_t address, std::uint16_t connectionId, unsigned port) {
  QualifiedAddressPayload device;
  device.address = address;
  device.connectionId = connectionId;
  postEvent<EVT_UNBIND_DEVICE>(device);
  // The port number serves as the index into the port table.
  return deliverEventsUntil([&] { return !simulator->ports()[port].used; }, kSeconds);
}
