// Client hooks as the engine runs them around a device's binds and unbinds: which of the
// three keys run, in which order and before which hub request, what the log says, and what a
// hook inherits from the engine (descriptors, signals, the locale's encoding). Each hook
// appends a line to a marker file of the test's own directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RunningEngine.h"

namespace {

constexpr std::uint16_t kHooksHub = 1;
constexpr std::uint32_t kHooksScanner = 11;  // held by another client
constexpr std::uint32_t kHooksDisk = 13;     // held by this client

// Where a hook key points: the device on its hub, the device type, the hub.
enum class Level { Device, Type, Hub };

// Sees the first events of one id before anyone else and keeps the marker file's content
// at that moment; passes nothing on.
template <int Id>
class MarkerAtEvent {
 public:
  explicit MarkerAtEvent(std::function<std::string()> readMarker) : read(std::move(readMarker)) {
    bindings.bind(Id, &MarkerAtEvent::seen, this);
  }
  std::vector<std::string> markers;

 private:
  void seen(wxThreadEvent&) { markers.push_back(read()); }
  std::function<std::string()> read;
  EventBindings bindings;
};

class ClientHooks : public RunningEngine {
 protected:
  void startWith(const wxString& seed = wxString()) {
    RunningEngine::startWith(seed);
    std::remove(marker().utf8_str());
    post<EVT_CONNECTION_STATE>(hub(kHooksHub));
    post<EVT_DEVICE_INFO>(device(kHooksHub, kHooksScanner, 2, kOtherClient));
    post<EVT_DEVICE_INFO>(device(kHooksHub, kHooksDisk, 2, kThisClient));
    binds = std::make_unique<MarkerAtEvent<EVT_BIND_DEVICE>>([this] { return markerText(); });
    unbinds = std::make_unique<MarkerAtEvent<EVT_UNBIND_DEVICE>>([this] { return markerText(); });
  }

  static wxString key(const wxString& hookName, Level level, std::uint32_t address = kHooksScanner,
                      const wxString& hubPart = "HUB1") {
    const wxString type = "/Events/" + hookName + ".04b8.0e03";
    switch (level) {
      case Level::Device:
        return type + wxString::Format(".%u.", address) + hubPart;
      case Level::Type:
        return type;
      case Level::Hub:
        break;
    }
    return "/Events/" + hookName + "." + hubPart;
  }

  // A command that appends `word` and a line end to the marker file.
  wxString appends(const wxString& word) const { return "echo " + word + " >> '" + marker() + "'"; }
  void configure(const wxString& settingsKey, const wxString& command) {
    ASSERT_TRUE(engine->settings().writeString(settingsKey, command));
  }

  wxString marker() const { return directory.file("marker"); }
  // The marker file's bytes, as the hooks wrote them.
  std::string markerText() const {
    std::ifstream file(marker().utf8_str().data(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  static QualifiedAddressPayload deviceAt(std::uint32_t address,
                                          std::uint16_t connectionId = kHooksHub) {
    QualifiedAddressPayload payload;
    payload.address = address;
    payload.connectionId = connectionId;
    return payload;
  }
  void answerBind(std::uint32_t address) {
    BindAckEvent ack;
    ack.address = address;
    ack.connectionId = kHooksHub;
    ack.result = 0;
    ack.speed = 3;
    post<EVT_DEVICE_BIND_ACK>(ack);
  }
  void answerUnbind(std::uint32_t address, std::int32_t status) {
    UnbindAckEvent ack;
    ack.address = address;
    ack.connectionId = kHooksHub;
    ack.status = status;
    post<EVT_DEVICE_UNBIND_ACK>(ack);
  }

  // The position of the first log line equal to `text`; -1 when none is.
  long logPosition(const wxString& text) const {
    for (std::size_t index = 0; index < logItems->payloads.size(); ++index) {
      if (logItems->payloads[index].message == text) return static_cast<long>(index);
    }
    return -1;
  }

  std::unique_ptr<MarkerAtEvent<EVT_BIND_DEVICE>> binds;
  std::unique_ptr<MarkerAtEvent<EVT_UNBIND_DEVICE>> unbinds;
};

}  // namespace

TEST_F(ClientHooks, BeforeABindEveryConfiguredKeyRunsMostSpecificFirstThenTheHubIsAsked) {
  startWith();
  configure(key("onClientBeforeBind", Level::Hub), appends("hub"));
  configure(key("onClientBeforeBind", Level::Type), appends("type"));
  configure(key("onClientBeforeBind", Level::Device), appends("device"));
  post<EVT_USE_DEVICE>(deviceAt(kHooksScanner));
  EXPECT_EQ(binds->markers, (std::vector<std::string>{"device\ntype\nhub\n"}));
  EXPECT_TRUE(logged("Executed /Events/onClientBeforeBind.04b8.0e03.11.HUB1 \"" +
                     appends("device") + "\" returned 0"));
  // A device the model does not list runs nothing and asks nothing.
  post<EVT_USE_DEVICE>(deviceAt(99));
  EXPECT_EQ(binds->markers.size(), 1u);
  EXPECT_EQ(markerText(), "device\ntype\nhub\n");
}

TEST_F(ClientHooks, AnEmptyValueCountsAsConfiguredAndOnlyBeforeBindGoesOnPastTheFirstKey) {
  struct Kind {
    const char* name;
    std::function<void()> reach;
  };
  const Kind kinds[] = {
      {"onClientBeforeBind", [this] { post<EVT_USE_DEVICE>(deviceAt(kHooksDisk)); }},
      {"onClientAfterBind", [this] { answerBind(kHooksDisk); }},
      {"onClientBeforeUnbind", [this] { post<EVT_STOP_USING_DEVICE>(deviceAt(kHooksDisk)); }},
      {"onClientAfterUnbind", [this] { answerUnbind(kHooksDisk, 0); }},
  };
  struct Case {
    std::map<Level, wxString> configured;  // the word each key appends; empty: an empty value
    std::string firstOnly;                 // what the three later kinds run
    std::string everyKey;                  // what the before-bind hooks run
  };
  const Case cases[] = {
      {{{Level::Type, "type"}, {Level::Hub, "hub"}}, "type\n", "type\nhub\n"},
      {{{Level::Hub, "hub"}}, "hub\n", "hub\n"},
      {{{Level::Device, ""}, {Level::Type, "type"}, {Level::Hub, "hub"}}, "", "type\nhub\n"},
      {{}, "", ""},
  };
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << kind.name << " with " << c.configured.size() << " keys");
      engine.reset();
      logItems.reset();
      startWith();
      for (const auto& [level, word] : c.configured) {
        configure(key(kind.name, level, kHooksDisk), word.empty() ? wxString() : appends(word));
      }
      kind.reach();
      const bool everyKey = wxString(kind.name) == "onClientBeforeBind";
      EXPECT_EQ(markerText(), everyKey ? c.everyKey : c.firstOnly);
      if (c.configured.count(Level::Device)) {
        EXPECT_TRUE(
            logged("Executed " + key(kind.name, Level::Device, kHooksDisk) + " \"\" returned 0"));
      }
    }
  }
}

TEST_F(ClientHooks, TheLogLineShowsKeyCommandAndWaitStatusAsWritten) {
  struct Case {
    wxString command;
    int status;
  };
  const Case cases[] = {
      {"printf '%s %d 100%%\\n' >/dev/null", 0},
      {"exit 3", 3 << 8},
      {"kill -TERM $$", SIGTERM},
  };
  startWith();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.utf8_string());
    configure(key("onClientAfterBind", Level::Type), c.command);
    answerBind(kHooksDisk);
    EXPECT_TRUE(logged(wxString::Format(
        "Executed /Events/onClientAfterBind.04b8.0e03 \"%s\" returned %d", c.command, c.status)));
  }
}

TEST_F(ClientHooks, BelowInformationLevelTheHookRunsWithoutALogLine) {
  startWith();
  configure(key("onClientAfterBind", Level::Type), appends("quiet"));
  const wxLogLevel level = wxLog::GetLogLevel();
  wxLog::SetLogLevel(wxLOG_Warning);
  answerBind(kHooksDisk);
  wxLog::SetLogLevel(level);
  EXPECT_EQ(markerText(), "quiet\n");
  for (const LogItemEvent& item : logItems->payloads) {
    EXPECT_FALSE(item.message.StartsWith("Executed ")) << item.message;
  }
}

TEST_F(ClientHooks, AHookGetsOnlyTheStandardStreamsAndDefaultSignals) {
  startWith();
  // What the engine holds, ignores or blocks must not reach the user's command.
  const int inheritable = open(iniPath().utf8_str(), O_RDONLY);
  ASSERT_GE(inheritable, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction pipeBefore {};
  sigaction(SIGPIPE, &ignore, &pipeBefore);
  // The shell's own listing: the directory it reads to expand the pattern is the one
  // descriptor besides the standard three, and takes the lowest free number.
  configure(key("onClientAfterBind", Level::Type),
            "exec </dev/null >>'" + marker() +
                "' 2>/dev/null; for f in /proc/$$/fd/*; do echo fd ${f##*/}; done; "
                // The shell's own status can show what it blocks around a fork; the program
                // it becomes shows what a command gets.
                "exec grep -E '^Sig(Blk|Ign):' /proc/self/status");
  answerBind(kHooksDisk);
  sigaction(SIGPIPE, &pipeBefore, nullptr);
  close(inheritable);
  const std::string listing = "fd 0\nfd 1\nfd 2\nfd 3\nSigBlk:\t0000000000000000\nSigIgn:\t";
  const std::string text = markerText();
  ASSERT_EQ(text.substr(0, listing.size()), listing);
  // The C library keeps its two internal thread signals (32 and 33) ignored in every child it
  // starts, system() included; every ordinary signal is at its default.
  const unsigned long long ignored = std::stoull(text.substr(listing.size()), nullptr, 16);
  EXPECT_EQ(ignored & ((1ull << 31) - 1), 0u) << text;
}

TEST_F(ClientHooks, ACommandTheLocaleCannotExpressRunsAsItsUtf8Bytes) {
  startWith();
  const std::string greeting = u8"Gr\u00fc\u00dfe";
  const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  configure(key("onClientAfterBind", Level::Type),
            "printf '" + wxString::FromUTF8(greeting) + "\\n' >> '" + marker() + "'");
  answerBind(kHooksDisk);
  std::setlocale(LC_ALL, localeBefore.c_str());
  EXPECT_EQ(markerText(), greeting + "\n");
}

TEST_F(ClientHooks, AHubSerialCannotNameAKeyOutsideItsOwnHooks) {
  startWith();
  const wxString serial = "x/../../Other/onClientBeforeBind";
  ConnectionEvent hostile = hub(2);
  hostile.serverSerial = serial;
  post<EVT_CONNECTION_STATE>(hostile);
  post<EVT_DEVICE_INFO>(device(2, 21, 1));
  configure("/Other/onClientBeforeBind", appends("escaped"));
  // The premise: taken as it is, the serial would select that key from both hub keys.
  for (Level level : {Level::Device, Level::Hub}) {
    wxString reached;
    ASSERT_TRUE(
        engine->settings().readString(key("onClientBeforeBind", level, 21, serial), reached));
    ASSERT_EQ(reached, appends("escaped"));
  }
  configure(key("onClientBeforeBind", Level::Hub, 21, "x%2F..%2F..%2FOther%2FonClientBeforeBind"),
            appends("own"));
  post<EVT_USE_DEVICE>(deviceAt(21, 2));
  EXPECT_EQ(binds->markers, (std::vector<std::string>{"own\n"}));
}

TEST_F(ClientHooks, BeforeUnbindRunsOnlyForAKnownDeviceWhoseStopGoesOn) {
  struct Case {
    bool admin;
    std::uint32_t address;
    std::vector<std::string> markersAtUnbind;  // one per unbind request posted
  };
  const Case cases[] = {
      {false, kHooksDisk, {"13\n"}},
      {false, kHooksScanner, {}},
      {true, kHooksScanner, {"11\n"}},
      {true, 99, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.admin << " " << c.address);
    engine.reset();
    logItems.reset();
    startWith();
    engine->adminMode = c.admin;
    for (std::uint32_t address : {kHooksScanner, kHooksDisk, 99u}) {
      configure(key("onClientBeforeUnbind", Level::Device, address),
                appends(wxString::Format("%u", address)));
    }
    post<EVT_STOP_USING_DEVICE>(deviceAt(c.address));
    EXPECT_EQ(unbinds->markers, c.markersAtUnbind);
  }
}

TEST_F(ClientHooks, AfterUnbindRunsOnEveryStatusAfterTheKickedOffNote) {
  startWith();
  const wxString hookKey = key("onClientAfterUnbind", Level::Type);
  configure(hookKey, appends("released"));
  for (std::int32_t status : {2, 0, 5}) answerUnbind(kHooksDisk, status);
  answerUnbind(99, 2);
  EXPECT_EQ(markerText(), "released\nreleased\nreleased\n");
  const long note = logPosition("You were just kicked off 'Scanner'");
  ASSERT_GE(note, 0);
  EXPECT_GT(logPosition("Executed " + hookKey + " \"" + appends("released") + "\" returned 0"),
            note);
}
