// The hub model as the engine builds it from hub reports, and the automatic uses it decides:
// deferred uses taken on the next free report, a new device of a group we hold, the three
// autoconnect rules with their delay, the toggles and clearing them, and re-posted copies
// that never bring back what was dropped.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "RunningEngine.h"

namespace {

constexpr std::uint16_t kModelHub = 1;
constexpr std::uint16_t kOtherModelHub = 2;

using Uses = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

class HubModel : public RunningEngine {
 protected:
  void startWith(const wxString& seed = wxString()) {
    RunningEngine::startWith(seed);
    // Recorded before the engine sees them: the model's decisions, not what follows.
    deviceUses = std::make_unique<EventRecorder<EVT_USE_DEVICE>>();
    groupUses = std::make_unique<EventRecorder<EVT_USE_GROUP>>();
  }

  Uses takeDeviceUses() {
    Uses uses;
    for (const auto& use : deviceUses->payloads) uses.emplace_back(use.address, use.connectionId);
    deviceUses->payloads.clear();
    return uses;
  }
  Uses takeGroupUses() {
    Uses uses;
    for (const auto& use : groupUses->payloads) uses.emplace_back(use.group, use.connectionId);
    groupUses->payloads.clear();
    return uses;
  }

  std::size_t recordCount() const {
    std::size_t count = 0;
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState&) { ++count; });
    return count;
  }
  const ConnectionState* record(std::uint16_t connectionId) const {
    const ConnectionState* found = nullptr;
    engine->connectionRecords().forEach([&](std::uint16_t id, const ConnectionState& state) {
      if (id == connectionId) found = &state;
    });
    return found;
  }

  std::unique_ptr<EventRecorder<EVT_USE_DEVICE>> deviceUses;
  std::unique_ptr<EventRecorder<EVT_USE_GROUP>> groupUses;
};

}  // namespace

TEST_F(HubModel, ARecordLivesFromTheFirstKeptStateToTheClose) {
  startWith();
  post<EVT_CONNECTION_STATE>(hub(kModelHub, CONN_STATE_WAITING));
  EXPECT_EQ(recordCount(), 0u);
  post<EVT_CONNECTION_STATE>(hub(kModelHub, CONN_STATE_CONNECTING));
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 1));
  post<EVT_DEVICE_INFO>(device(kModelHub, 11, 1));
  post<EVT_DEVICE_INFO>(device(kModelHub, 12, 0));  // gone before it was listed
  ASSERT_NE(record(kModelHub), nullptr);
  EXPECT_EQ(record(kModelHub)->devices.size(), 1u);
  EXPECT_EQ(record(kModelHub)->groups.size(), 1u);

  post<EVT_CONNECTION_STATE>(hub(kModelHub, CONN_STATE_CLOSED));
  EXPECT_EQ(recordCount(), 0u);
  // A reconnection has a new id and starts empty; reports for a closed id change nothing.
  post<EVT_DEVICE_INFO>(device(kModelHub, 11, 1));
  post<EVT_CONNECTION_STATE>(hub(kOtherModelHub, CONN_STATE_ACTIVE));
  ASSERT_NE(record(kOtherModelHub), nullptr);
  EXPECT_TRUE(record(kOtherModelHub)->devices.empty());
  EXPECT_EQ(recordCount(), 1u);
}

TEST_F(HubModel, ADroppedConnectionTakesItsWaitingEntriesWithIt) {
  startWith();
  const auto deferEverything = [&](std::uint16_t connectionId) {
    QualifiedAddressPayload deferred;
    deferred.address = 11;
    deferred.connectionId = connectionId;
    post<EVT_DEVICE_BIND_DEFERRED>(deferred);
    QualifiedGroupPayload deferredGroup;
    deferredGroup.group = 1;
    deferredGroup.connectionId = connectionId;
    post<EVT_GROUP_BIND_DEFERRED>(deferredGroup);
    AddressConnIdStringPayload password;
    password.address = 11;
    password.connectionId = connectionId;
    password.string = "secret";
    post<EVT_SAVE_DEVICE_PASSWORD>(password);
  };
  for (std::uint16_t connectionId : {kModelHub, kOtherModelHub}) {
    post<EVT_CONNECTION_STATE>(hub(connectionId));
    deferEverything(connectionId);
  }
  post<EVT_CONNECTION_STATE>(hub(kModelHub, CONN_STATE_CLOSED));
  // What arrives late for the closed connection is not kept either.
  deferEverything(kModelHub);
  using Entries = std::vector<QualifiedItemList::Entry>;
  EXPECT_EQ(engine->deferredDeviceBinds().items(), (Entries{{11u, kOtherModelHub}}));
  EXPECT_EQ(engine->deferredGroupBinds().items(), (Entries{{1u, kOtherModelHub}}));
  ASSERT_EQ(engine->passwordsWaitingToBeSaved().size(), 1u);
  EXPECT_EQ(engine->passwordsWaitingToBeSaved()[0].connectionId, kOtherModelHub);
}

TEST_F(HubModel, DeviceReportsKeepSpeedAndVirtualPortAsTheHubMeansThem) {
  startWith();
  post<EVT_CONNECTION_STATE>(hub(kModelHub));
  DeviceEvent ours = device(kModelHub, 11, 2, kThisClient);
  ours.virtualPort = 5;
  ours.speed = 3;
  post<EVT_DEVICE_INFO>(ours);
  DeviceEvent quiet = device(kModelHub, 11, 2, kThisClient);
  quiet.virtualPort = 6;
  quiet.speed = -1;
  post<EVT_DEVICE_INFO>(quiet);
  EXPECT_EQ(record(kModelHub)->devices[0].speed, 3);
  EXPECT_EQ(record(kModelHub)->devices[0].virtualPort, 6);
  DeviceEvent released = device(kModelHub, 11, 1);
  released.virtualPort = 6;
  released.speed = -1;
  post<EVT_DEVICE_INFO>(released);
  EXPECT_EQ(record(kModelHub)->devices[0].virtualPort, 0);
  EXPECT_EQ(record(kModelHub)->devices[0].speed, 3);
}

TEST_F(HubModel, FreeDeviceReportsTakeDeferredUsesAndNewDevicesOfAGroupWeHold) {
  startWith();
  post<EVT_CONNECTION_STATE>(hub(kModelHub));
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 2, kThisClient));
  post<EVT_GROUP_INFO>(group(kModelHub, 2, 2, kOtherClient));

  // New and free in our group: used once, on its first report only.
  post<EVT_DEVICE_INFO>(device(kModelHub, 11, 1, kNobody, 1));
  post<EVT_DEVICE_INFO>(device(kModelHub, 11, 1, kNobody, 1));
  // New and free in another client's group: left alone.
  post<EVT_DEVICE_INFO>(device(kModelHub, 21, 1, kNobody, 2));
  EXPECT_EQ(takeDeviceUses(), (Uses{{11, kModelHub}}));

  // Deferred twice: each later free report, new or not, takes one entry.
  QualifiedAddressPayload deferred;
  deferred.address = 21;
  deferred.connectionId = kModelHub;
  post<EVT_DEVICE_BIND_DEFERRED>(deferred);
  post<EVT_DEVICE_BIND_DEFERRED>(deferred);
  post<EVT_DEVICE_INFO>(device(kModelHub, 21, 2, kOtherClient, 2));
  EXPECT_TRUE(takeDeviceUses().empty());
  post<EVT_DEVICE_INFO>(device(kModelHub, 21, 1, kNobody, 2));
  post<EVT_DEVICE_INFO>(device(kModelHub, 21, 1, kNobody, 2));
  post<EVT_DEVICE_INFO>(device(kModelHub, 21, 1, kNobody, 2));
  EXPECT_EQ(takeDeviceUses(), (Uses{{21, kModelHub}, {21, kModelHub}}));
  EXPECT_TRUE(engine->deferredDeviceBinds().items().empty());
}

TEST_F(HubModel, TheThreeRulesAndTheDelayDecideAFreeGroupsUse) {
  struct Case {
    const char* all;
    const char* hubRule;
    const char* groupRule;
    const char* delay;
    bool usedAtOnce;
    int usedAfterSeconds;  // 0: not later either
  };
  const Case cases[] = {
      {"1", nullptr, nullptr, nullptr, true, 0},
      {nullptr, "1", nullptr, nullptr, true, 0},
      {nullptr, nullptr, "1", nullptr, true, 0},
      {"1", nullptr, "0", nullptr, true, 0},  // a "0" vetoes nothing
      {"on", "0", "true", nullptr, false, 0},
      {nullptr, nullptr, nullptr, nullptr, false, 0},
      {nullptr, nullptr, "1", "0", true, 0},
      {nullptr, nullptr, "1", "5", false, 5},
      {nullptr, nullptr, "1", " +2s", false, 2},
      {nullptr, nullptr, "1", "-3", true, 0},  // never "forever"
      {nullptr, nullptr, "1", "soon", true, 0},
  };
  for (const Case& c : cases) {
    wxString seed = "[General]\n";
    if (c.delay) seed += wxString("AutoUseDelaySec=") + c.delay + "\n";
    seed += "[AutoShare]\n";
    if (c.all) seed += wxString("All=") + c.all + "\n";
    if (c.hubRule) seed += wxString("HUB1=") + c.hubRule + "\n";
    seed += "[AutoConnect]\n";
    if (c.groupRule) seed += wxString("HUB1.3=") + c.groupRule + "\n";
    SCOPED_TRACE(seed);
    engine.reset();
    logItems.reset();
    startWith(seed);
    post<EVT_CONNECTION_STATE>(hub(kModelHub));
    post<EVT_GROUP_INFO>(group(kModelHub, 3, 1));
    EXPECT_EQ(takeGroupUses(), (c.usedAtOnce ? Uses{{3, kModelHub}} : Uses{}));
    if (c.usedAfterSeconds == 0) continue;
    advance(std::chrono::seconds(c.usedAfterSeconds - 1));
    EXPECT_TRUE(takeGroupUses().empty());
    // A flood of free reports meanwhile adds no second timer.
    for (int i = 0; i < 20; ++i) post<EVT_GROUP_INFO>(group(kModelHub, 3, 1));
    EXPECT_EQ(engine->scheduler().waitingCount(), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(takeGroupUses(), (Uses{{3, kModelHub}}));
  }
}

// A hub is known by its exact serial: rules written for "hub1" never use the groups of a hub
// whose serial is "HUB1", which could otherwise be any device on the network naming itself so.
TEST_F(HubModel, RulesBelongToTheHubWithExactlyTheirSerial) {
  struct Case {
    const char* seed;
    bool used;
  };
  const Case cases[] = {
      {"[AutoShare]\nhub1=1\n", false},
      {"[AutoConnect]\nhub1.3=1\n", false},
      {"[AutoConnect]\nHub1.3=1\n[AutoShare]\nHUb1=1\n", false},
      {"[AutoShare]\nHUB1=1\n", true},
      {"[AutoConnect]\nhub1.3=1\nHUB1.3=1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    engine.reset();
    logItems.reset();
    startWith(c.seed);
    post<EVT_CONNECTION_STATE>(hub(kModelHub));
    post<EVT_GROUP_INFO>(group(kModelHub, 3, 1));
    EXPECT_EQ(takeGroupUses(), (c.used ? Uses{{3, kModelHub}} : Uses{}));
  }
}

TEST_F(HubModel, GroupsInUseAndDeferredGroupsWithoutARule) {
  startWith("[AutoShare]\nAll=1\n");
  post<EVT_CONNECTION_STATE>(hub(kModelHub));
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 2, kOtherClient));
  EXPECT_TRUE(takeGroupUses().empty());
  // Every free report counts again, also for a group already listed.
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 1));
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 1));
  EXPECT_EQ(takeGroupUses(), (Uses{{1, kModelHub}, {1, kModelHub}}));

  engine->configWriteString("/AutoShare/All", "0");
  QualifiedGroupPayload deferred;
  deferred.group = 4;
  deferred.connectionId = kModelHub;
  post<EVT_GROUP_BIND_DEFERRED>(deferred);
  post<EVT_GROUP_INFO>(group(kModelHub, 4, 1));
  post<EVT_GROUP_INFO>(group(kModelHub, 4, 1));
  EXPECT_EQ(takeGroupUses(), (Uses{{4, kModelHub}}));
}

TEST_F(HubModel, AGroupTakenFromUsIsUsedAgainThreeSecondsAfterItIsFree) {
  for (const char* delay : {"0", "5"}) {
    SCOPED_TRACE(delay);
    engine.reset();
    logItems.reset();
    startWith(wxString("[General]\nAutoUseDelaySec=") + delay + "\n[AutoConnect]\nHUB1.2=1\n");
    post<EVT_CONNECTION_STATE>(hub(kModelHub));
    post<EVT_GROUP_INFO>(group(kModelHub, 2, 2, kThisClient));
    GroupUnbindAckEvent taken;
    taken.group = 2;
    taken.connectionId = kModelHub;
    taken.status = 2;
    post<EVT_GROUP_UNBIND_ACK>(taken);
    EXPECT_TRUE(logged("You were just kicked off group 2"));
    post<EVT_GROUP_INFO>(group(kModelHub, 2, 1));
    EXPECT_TRUE(takeGroupUses().empty());
    const int wait = std::string(delay) == "0" ? 3 : 5;
    advance(std::chrono::seconds(wait - 1));
    EXPECT_TRUE(takeGroupUses().empty());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(takeGroupUses(), (Uses{{2, kModelHub}}));
    // Without a delay the entry is spent; with one it stays.
    EXPECT_EQ(engine->groupsTakenAway().items().size(), wait == 3 ? 0u : 1u);
  }
}

TEST_F(HubModel, TogglesWriteTheRuleAndUseWhatIsFree) {
  startWith();
  post<EVT_CONNECTION_STATE>(hub(kModelHub));
  post<EVT_CONNECTION_STATE>(hub(kOtherModelHub));
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 1));
  post<EVT_GROUP_INFO>(group(kModelHub, 2, 2, kOtherClient));
  post<EVT_GROUP_INFO>(group(kOtherModelHub, 1, 1));

  postEvent<EVT_AUTOCONNECT_ALL_CHANGED>();
  deliverQueuedEvents();
  EXPECT_EQ(setting("/AutoShare/All"), "1");
  EXPECT_EQ(takeGroupUses(), (Uses{{1, kModelHub}, {1, kOtherModelHub}}));
  postEvent<EVT_AUTOCONNECT_ALL_CHANGED>();
  deliverQueuedEvents();
  EXPECT_EQ(setting("/AutoShare/All"), "0");
  EXPECT_TRUE(takeGroupUses().empty());

  // The hub by its server name in other letter case.
  postEventText<EVT_AUTOCONNECT_HUB>("LAB-hub2");
  deliverQueuedEvents();
  EXPECT_EQ(setting("/AutoShare/HUB2"), "1");
  EXPECT_EQ(takeGroupUses(), (Uses{{1, kOtherModelHub}}));
  postEventText<EVT_AUTOCONNECT_HUB>("no such hub");
  deliverQueuedEvents();
  EXPECT_TRUE(takeGroupUses().empty());

  // A value that is not "1" toggles to "1"; a group in use is not used.
  engine->configWriteString("/AutoConnect/HUB1.2", "on");
  QualifiedGroupPayload request;
  request.group = 2;
  request.connectionId = kModelHub;
  post<EVT_AUTOCONNECT_GROUP>(request);
  EXPECT_EQ(setting("/AutoConnect/HUB1.2"), "1");
  EXPECT_TRUE(takeGroupUses().empty());
  request.group = 1;
  post<EVT_AUTOCONNECT_GROUP>(request);
  EXPECT_EQ(setting("/AutoConnect/HUB1.1"), "1");
  EXPECT_EQ(takeGroupUses(), (Uses{{1, kModelHub}}));
  request.group = 9;  // not listed
  post<EVT_AUTOCONNECT_GROUP>(request);
  EXPECT_EQ(setting("/AutoConnect/HUB1.9"), "<absent>");
}

TEST_F(HubModel, ClearingRemovesEveryRuleOnlyForTheStarTarget) {
  const wxString seed =
      "[General]\nAutoUseDelaySec=4\n[AutoShare]\nAll=1\nHUB1=1\n[AutoConnect]\nHUB1.2=1\n";
  startWith(seed);
  ClearAutoUsePayload clear;
  clear.target = "all";
  post<EVT_CLEAR_ALL_AUTOCONNECT>(clear);
  EXPECT_EQ(setting("/AutoShare/HUB1"), "1");
  clear.target = "*";
  post<EVT_CLEAR_ALL_AUTOCONNECT>(clear);
  for (const char* key : {"/AutoShare/All", "/AutoShare/HUB1", "/AutoConnect/HUB1.2"}) {
    EXPECT_EQ(setting(key), "<absent>") << key;
  }
  EXPECT_EQ(setting("/General/AutoUseDelaySec"), "4");
  EXPECT_FALSE(TempDir::read(iniPath()).Contains("AutoShare"));
}

TEST_F(HubModel, ARepostedCopyNeverBringsBackWhatWasDropped) {
  startWith();
  post<EVT_CONNECTION_STATE>(hub(kModelHub));
  post<EVT_DEVICE_INFO>(device(kModelHub, 11, 1));
  post<EVT_GROUP_INFO>(group(kModelHub, 1, 1));

  // A rename copy of a device and a group queued after their removal.
  postEvent<EVT_DEVICE_INFO>(device(kModelHub, 11, 0));
  DeviceEvent renamed = device(kModelHub, 11, 1);
  renamed.localName = "Desk scanner";
  postUpdateOnlySnapshot<EVT_DEVICE_INFO>(renamed);
  postEvent<EVT_GROUP_INFO>(group(kModelHub, 1, 0));
  postUpdateOnlySnapshot<EVT_GROUP_INFO>(group(kModelHub, 1, 1));
  deliverQueuedEvents();
  EXPECT_TRUE(record(kModelHub)->devices.empty());
  EXPECT_TRUE(record(kModelHub)->groups.empty());

  // On what is still recorded the copy applies.
  post<EVT_DEVICE_INFO>(device(kModelHub, 12, 1));
  DeviceEvent named = device(kModelHub, 12, 1);
  named.localName = "Printer";
  postUpdateOnlySnapshot<EVT_DEVICE_INFO>(named);
  deliverQueuedEvents();
  EXPECT_EQ(record(kModelHub)->devices.at(0).localName, "Printer");

  // A closed snapshot queued before a marked copy of the connection leaves no record.
  postEvent<EVT_CONNECTION_STATE>(hub(kModelHub, CONN_STATE_CLOSED));
  ConnectionEvent renamedHub = hub(kModelHub);
  renamedHub.localName = "Lab";
  postUpdateOnlySnapshot<EVT_CONNECTION_STATE>(renamedHub);
  deliverQueuedEvents();
  EXPECT_EQ(recordCount(), 0u);
}
