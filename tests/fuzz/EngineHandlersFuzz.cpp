// Drives a started engine's hub model and its use and release handlers with arbitrary event
// sequences, as a hub connection, the desktop window and the command socket would post
// them, and checks after each sequence that the model and what waits on it still agree.
//
// Input: a run of events, each an opcode byte and the bytes its fields take (missing bytes
// read as zero); at most 64 events per input. An opcode with its top bit set leaves the
// event queued with the next ones instead of delivering it at once, so handlers also see
// events arrive in batches. Connection ids, addresses and groups come from small sets so
// that events meet the same connections, devices and groups.
//
// One engine serves every input: it starts on the first one, with its settings in a
// directory of its own and a clock that never moves, so no delayed use ever fires. Each
// input first closes every connection it may name, which leaves the model empty.
#include <wx/app.h>
#include <wx/init.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <tinyxml2.h>
#include <tuple>
#include <utility>

#include "core/EventBus.h"
#include "engine/LocalApplication.h"
#include "tests/support/FakeClientDriver.h"
#include "tests/support/IdleCommandServer.h"

// The sanitizers' report line reaches the fuzzer's log also when the fuzzer closes the
// target's own stderr (-close_fd_mask, as the test script runs it).
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace {

constexpr std::size_t kMostEventsPerInput = 64;
constexpr std::uint16_t kConnectionIds[] = {1, 2, 3};
constexpr std::uint32_t kAddresses[] = {0, 1, 2, 0x10002};
constexpr std::int32_t kBindResults[] = {0, 1, 4, 6, 7, 8, 9, -1};
// A plain name, one the full-state document has to escape, one beyond ASCII and none.
const char* const kNames[] = {"hub", "a<b>&\"c'", u8"\u00DCber", ""};
const char* const kSerials[] = {"S1", "S2"};

void violated(const char* what) {
  const std::string summary = std::string("invariant violated: ") + what;
  std::fprintf(stderr, "%s\n", summary.c_str());
  if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(summary.c_str());
  std::abort();
}

// Reads the input front to back; past its end every byte reads as zero.
class InputReader {
 public:
  InputReader(const std::uint8_t* bytes, std::size_t size) : next(bytes), end(bytes + size) {}
  bool empty() const { return next == end; }
  std::uint8_t byte() { return next == end ? 0 : *next++; }
  template <class T, std::size_t N>
  T pick(const T (&choices)[N]) {
    return choices[byte() % N];
  }
  std::uint16_t connectionId() { return pick(kConnectionIds); }
  std::uint32_t address() { return pick(kAddresses); }
  std::uint8_t group() { return byte() % 4; }
  std::int32_t speed() { return static_cast<std::int32_t>(byte() % 5) - 1; }
  wxString name() { return wxString::FromUTF8(pick(kNames)); }
  wxString serial() { return pick(kSerials); }
  // This client's connection, and the holder the hub names: this client or another.
  std::pair<std::array<std::uint8_t, 16>, std::array<std::uint8_t, 16>> holder() {
    std::array<std::uint8_t, 16> ours{};
    ours.fill(0x11);
    std::array<std::uint8_t, 16> bound = ours;
    if (byte() & 1) bound.fill(0x22);
    return {ours, bound};
  }

 private:
  const std::uint8_t* next;
  const std::uint8_t* end;
};

ConnectionEvent connectionSnapshot(InputReader& input) {
  ConnectionEvent snapshot;
  snapshot.connectionId = input.connectionId();
  snapshot.state = input.byte() % 8;
  snapshot.serverName = input.name();
  snapshot.serverSerial = input.serial();
  snapshot.interfaceName = input.name();
  snapshot.host = "192.0.2.1";
  return snapshot;
}

DeviceEvent deviceSnapshot(InputReader& input) {
  DeviceEvent device;
  device.address = input.address();
  device.connectionId = input.connectionId();
  device.group = input.group();
  device.state = input.byte() % 3;
  std::tie(device.connectionUUID, device.boundConnectionUUID) = input.holder();
  device.speed = input.speed();
  device.product = input.name();
  device.serverSerial = input.serial();
  return device;
}

GroupEvent groupSnapshot(InputReader& input) {
  GroupEvent group;
  group.group = input.group();
  group.connectionId = input.connectionId();
  group.state = input.byte() % 3;
  std::tie(group.connectionUUID, group.boundConnectionUUID) = input.holder();
  group.serverSerial = input.serial();
  group.nickname = input.name();
  return group;
}

QualifiedAddressPayload deviceOf(InputReader& input) {
  QualifiedAddressPayload device;
  device.address = input.address();
  device.connectionId = input.connectionId();
  return device;
}

QualifiedGroupPayload groupOf(InputReader& input) {
  QualifiedGroupPayload group;
  group.group = input.group();
  group.connectionId = input.connectionId();
  return group;
}

// A password to keep (or to forget when the text is empty), or, rarely, the request to
// forget every kept password.
AddressConnIdStringPayload passwordRequest(InputReader& input) {
  AddressConnIdStringPayload request;
  const std::uint8_t form = input.byte() % 8;
  if (form == 0) return request;
  request.address = input.address();
  request.connectionId = input.connectionId();
  if (form > 2) request.string = "secret";
  return request;
}

// The settings directory goes when the process ends (the fuzzer's time is up).
void removeAtExit(const std::string& path) {
  static std::string removed;
  removed = path;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
  });
}

void deliverQueuedEvents() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

// The started engine, shared by every input. Never destroyed: the process ends with it.
class FuzzedEngine {
 public:
  FuzzedEngine() {
    char pattern[] = "/tmp/rmxu-fuzz-engine-XXXXXX";
    if (!::mkdtemp(pattern)) violated("no temporary directory");
    directory = pattern;
    removeAtExit(directory);
    // The engine looks in the home directory even when the settings file is named.
    ::setenv("HOME", directory.c_str(), 1);
    CommandLine line;
    line.configPath = wxString::FromUTF8(directory + "/rmxu.ini");
    line.logTarget = "MemoryLog";
    line.autoFindOff = true;
    LocalApplication::Parts parts;
    parts.checkDriver = [] { return true; };
    parts.startClientDriver = [](LocalApplication&) -> std::unique_ptr<ClientDriver> {
      return std::make_unique<FakeClientDriver>();
    };
    parts.clock = [] { return std::chrono::steady_clock::time_point{}; };
    // Outside a private /tmp: the machine's command socket stays untouched.
    parts.commandServer = [](LocalApplication&) { return std::make_unique<IdleCommandServer>(); };
    engine = std::make_unique<LocalApplication>(parts);
    engine->useCommandLine(line);
    if (!engine->start()) violated("the engine did not start");
    deliverQueuedEvents();
  }

  // Closes every connection an input may name; the settings that an earlier input changed
  // and that steer the handlers (the autoconnect rules, the kept passwords) are cleared.
  void resetModel() {
    for (const std::uint16_t connectionId : kConnectionIds) {
      ConnectionEvent closed;
      closed.connectionId = connectionId;
      closed.state = CONN_STATE_CLOSED;
      postEvent<EVT_CONNECTION_STATE>(closed);
    }
    if (settingsChanged) {
      ClearAutoUsePayload clear;
      clear.target = "*";
      postEvent<EVT_CLEAR_ALL_AUTOCONNECT>(clear);
      postEvent<EVT_SAVE_DEVICE_PASSWORD>(AddressConnIdStringPayload());
      settingsChanged = false;
    }
    deliverQueuedEvents();
  }

  void run(InputReader& input) {
    for (std::size_t count = 0; count < kMostEventsPerInput && !input.empty(); ++count) {
      const std::uint8_t opcode = input.byte();
      postOne(opcode & 0x7F, input);
      if ((opcode & 0x80) == 0) deliverQueuedEvents();
    }
    deliverQueuedEvents();
  }

  void checkInvariants() {
    std::set<std::uint16_t> recorded;
    {
      ConnectionRecords& records = engine->connectionRecords();
      std::lock_guard<std::recursive_mutex> lock(records.mutex());
      records.forEach([&](std::uint16_t connectionId, const ConnectionState& record) {
        recorded.insert(connectionId);
        if (!record.connection) violated("a record without its connection snapshot");
        std::set<std::pair<std::uint32_t, std::uint16_t>> devices;
        for (const DeviceEvent& device : record.devices) {
          if (!devices.emplace(device.address, device.connectionId).second) {
            violated("a device recorded twice");
          }
        }
        std::set<std::pair<std::uint32_t, std::uint16_t>> groups;
        for (const GroupEvent& group : record.groups) {
          if (!groups.emplace(group.group, group.connectionId).second) {
            violated("a group recorded twice");
          }
        }
      });
    }
    const auto checkWaiting = [&](const QualifiedItemList& list, const char* what) {
      for (const QualifiedItemList::Entry& entry : list.items()) {
        if (recorded.count(entry.second) == 0) violated(what);
      }
    };
    checkWaiting(engine->deferredDeviceBinds(), "a deferred device use of an unknown connection");
    checkWaiting(engine->deferredGroupBinds(), "a deferred group use of an unknown connection");
    checkWaiting(engine->groupsTakenAway(), "a group to reuse on an unknown connection");
    for (const AddressConnIdStringPayload& password : engine->passwordsWaitingToBeSaved()) {
      if (recorded.count(password.connectionId) == 0) {
        violated("a password to save for an unknown connection");
      }
    }
    tinyxml2::XMLDocument document;
    const std::string state = engine->getFullState();
    if (document.Parse(state.c_str()) != tinyxml2::XML_SUCCESS) {
      std::fprintf(stderr, "%s\n", state.c_str());
      violated("the full state is not well-formed XML");
    }
  }

 private:
  void postOne(std::uint8_t kind, InputReader& input) {
    // The hub's reports and answers come more often than the user's requests.
    switch (kind % 24) {
      case 0:
      case 1:
        postEvent<EVT_CONNECTION_STATE>(connectionSnapshot(input));
        break;
      case 2:
      case 3:
      case 4:
        postEvent<EVT_DEVICE_INFO>(deviceSnapshot(input));
        break;
      case 5:
      case 6:
        postEvent<EVT_GROUP_INFO>(groupSnapshot(input));
        break;
      case 7:
      case 8: {
        BindAckEvent ack;
        ack.address = input.address();
        ack.connectionId = input.connectionId();
        ack.result = input.pick(kBindResults);
        ack.speed = input.speed();
        postEvent<EVT_DEVICE_BIND_ACK>(ack);
        break;
      }
      case 9: {
        UnbindAckEvent ack;
        ack.address = input.address();
        ack.connectionId = input.connectionId();
        ack.status = input.byte() % 4;
        postEvent<EVT_DEVICE_UNBIND_ACK>(ack);
        break;
      }
      case 10:
        postEvent<EVT_DEVICE_BIND_DEFERRED>(deviceOf(input));
        break;
      case 11:
      case 12: {
        GroupBindAckEvent ack;
        ack.group = input.group();
        ack.connectionId = input.connectionId();
        ack.status = input.pick(kBindResults);
        postEvent<EVT_GROUP_BIND_ACK>(ack);
        break;
      }
      case 13: {
        GroupUnbindAckEvent ack;
        ack.group = input.group();
        ack.connectionId = input.connectionId();
        ack.status = input.byte() % 4;
        postEvent<EVT_GROUP_UNBIND_ACK>(ack);
        break;
      }
      case 14:
        postEvent<EVT_GROUP_BIND_DEFERRED>(groupOf(input));
        break;
      case 15:
        postEvent<EVT_USE_DEVICE>(deviceOf(input));
        break;
      case 16:
        postEvent<EVT_STOP_USING_DEVICE>(deviceOf(input));
        break;
      case 17:
        postEvent<EVT_USE_GROUP>(groupOf(input));
        break;
      case 18:
        postEvent<EVT_STOP_USING_GROUP>(groupOf(input));
        break;
      case 19:
        postEvent<EVT_DISCONNECT_ALL_GROUPS>();
        break;
      case 20:
        settingsChanged = true;
        postEvent<EVT_SAVE_DEVICE_PASSWORD>(passwordRequest(input));
        break;
      case 21: {
        ClearAutoUsePayload clear;
        clear.target = input.byte() & 1 ? "*" : "hub";
        postEvent<EVT_CLEAR_ALL_AUTOCONNECT>(clear);
        break;
      }
      case 22:
        settingsChanged = true;
        postEvent<EVT_AUTOCONNECT_ALL_CHANGED>();
        break;
      default:
        postUpdateOnly(input);
        break;
    }
  }

  // A snapshot re-posted after a rename, which may meet a model that has moved on.
  static void postUpdateOnly(InputReader& input) {
    switch (input.byte() % 3) {
      case 0:
        postUpdateOnlySnapshot<EVT_CONNECTION_STATE>(connectionSnapshot(input));
        break;
      case 1:
        postUpdateOnlySnapshot<EVT_DEVICE_INFO>(deviceSnapshot(input));
        break;
      default:
        postUpdateOnlySnapshot<EVT_GROUP_INFO>(groupSnapshot(input));
        break;
    }
  }

  std::string directory;
  std::unique_ptr<LocalApplication> engine;
  bool settingsChanged = true;
};

FuzzedEngine& startedEngine() {
  // Both live until the process ends; the engine's threads must never outlive the framework.
  static wxInitializer* framework = new wxInitializer;
  if (!framework->IsOk()) violated("the framework did not start");
  static FuzzedEngine* engine = new FuzzedEngine;
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedEngine& engine = startedEngine();
  engine.resetModel();
  InputReader input(data, size);
  engine.run(input);
  engine.checkInvariants();
  return 0;
}
