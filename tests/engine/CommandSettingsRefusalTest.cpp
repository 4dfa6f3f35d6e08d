// Every command word whose work writes a setting, and every request the desktop front end
// forwards as "EVT" whose handlers write one, on a started engine whose settings file is at
// its bound: each answers the store's refusal, and nothing else changes, neither the settings
// (in the engine, on disk, at the next start) nor the engine's model, links or lookups.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "EventCounter.h"
#include "ServedEngine.h"
#include "engine/PasswordProtector.h"
#include "engine/SavedDevicePasswords.h"
#include "tests/support/TinyFileSystem.h"

namespace {

// No client id, so that no hub the file lists is linked while the test runs. A file at its
// bound as another program may have written it: its tabs the store writes back
// escaped, so that its own form of the file is 300 bytes past the bound and every change that
// does not free more than that (the removals too) is refused.
std::string seedAtItsBound() {
  return "[General]\nLanguage=DE-DE\nSupportFileSkip=496\nPresavedPasswords=HUB2.5,secret\n"
         "[Settings]\nManualHubs=a.local:18574,b.local:18574\n"
         "HiddenHubs=c.local:18574,d.local:18574\n"
         "[AutoShare]\nHUB2=1\n[AutoConnect]\nHUB2.3=1\n"
         "[Notes]\nTabs=x" +
         std::string(300, '\t') + "y\n";
}

class CommandSettingsRefusalTest : public ServedEngine {
 protected:
  void SetUp() override {
    seed = seedAtItsBound();
    largestSettingsFile = seed.size();
    startWith(wxString::FromUTF8(seed.data(), seed.size()));
    // Lab-HUB1 without rules and Lab-HUB2 with both and a saved password for device 5, each
    // with group 3 and device 5.
    for (std::uint16_t id : {1, 2}) {
      post<EVT_CONNECTION_STATE>(hub(id));
      post<EVT_GROUP_INFO>(group(id, 3, 1));
      DeviceEvent scanner = device(id, 5, 1, kNobody, 3);
      scanner.virtualPort = 4;
      post<EVT_DEVICE_INFO>(scanner);
    }
    startInterpreter();
  }

  void TearDown() override { stopInterpreter(); }

  // What the words could change, as the engine shows it: the rules, names and switches of the
  // list report, both hub lists and the settings no report shows.
  wxString engineState() {
    wxString state = ask("LIST FULL") + ask("KNOWN HUB LIST") + ask("HIDDEN HUB LIST");
    for (const char* key : {"/General/BonjourIPv6", "/General/AssignedVirtualPorts",
                            "/Transport/KeepAlivePeriod", "/Transport/KeepAliveTimeout",
                            "/General/Note", "/Hubs/HUB1", "/General/AutoFind",
                            "/General/PresavedPasswords"}) {
      state += wxString::Format("\n%s=%s", key, setting(key));
    }
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
      for (const GroupEvent& each : record.groups) state += "\ngroup name " + each.localName;
      for (const DeviceEvent& each : record.devices) state += "\ndevice name " + each.localName;
    });
    for (const AddressConnIdStringPayload& each : engine->passwordsWaitingToBeSaved()) {
      state += wxString::Format("\npassword for %u on %u", each.address,
                                static_cast<unsigned>(each.connectionId));
    }
    return state;
  }

  std::string onDisk() const { return std::string(TempDir::read(iniPath()).utf8_str()); }

  // Asks each request in turn: each answers the store's refusal and leaves the engine's state
  // and the file as they were. What a change would set going (links, lookups started or
  // stopped, and the events of `effects`) is recorded and goes no further; none may happen.
  template <class Requests>
  void expectEachRefused(const Requests& requests, std::initializer_list<int> effects) {
    EventRecorder<EVT_HUB_FOUND> found;
    EventRecorder<EVT_LOOKUP_CONTROL> lookups;
    EventCounter otherEffects(effects);
    const wxString before = engineState();
    ASSERT_EQ(onDisk(), seed);
    for (const wxString request : requests) {
      SCOPED_TRACE(request);
      const wxString answer = ask(request);
      // "store the setting", "store the settings" or "remove the settings groups".
      EXPECT_TRUE(answer.StartsWith("ERROR: Cannot ")) << answer;
      EXPECT_TRUE(answer.Contains("more than the " + std::to_string(seed.size()) +
                                  " bytes read at a start"))
          << answer;
      deliverQueuedEvents();
      EXPECT_EQ(engineState(), before);
      EXPECT_EQ(onDisk(), seed);
    }
    // The known hubs of the file are found once a second after the start; the refused one
    // never.
    for (const LookupStateChangePayload& hub : found.payloads) {
      EXPECT_NE(hub.hubAddress, "127.0.0.1:18999");
    }
    // No lookup is started, stopped or refreshed.
    EXPECT_TRUE(lookups.payloads.empty());
    EXPECT_EQ(otherEffects.seen, 0);
  }

  std::string seed;
};

TEST_F(CommandSettingsRefusalTest, EveryWordThatWritesAnswersTheRefusalAndChangesNothing) {
  const char* const requests[] = {
      "DEVICE NAME,Lab-HUB1.5,Front scanner",
      "GROUP NAME,Lab-HUB1.3,Bench",
      "HUB NAME,Lab-HUB1,Bench hub",
      "ASSIGN PORT,Lab-HUB1.5,on",
      "AUTOFIND,on",
      "AUTOFIND IPV6,off",
      "USEALLHUBADDRS,on",
      "AUTOCONNECT ALL,on",
      "AUTOCONNECT HUB,Lab-HUB1",
      "AUTOCONNECT CLEAR HUB,Lab-HUB2",
      "AUTOCONNECT GROUP,Lab-HUB1.3",
      "AUTOCONNECT CLEAR GROUP,Lab-HUB2.3",
      "AUTOCONNECT CLEAR ALL",
      "KNOWN HUB ADD,127.0.0.1:18999",
      "KNOWN HUB REMOVE,a.local:18574",
      "KNOWN HUB REMOVE ALL",
      "HIDDEN HUB ADD,127.0.0.1:18998",
      "HIDDEN HUB REMOVE,c.local:18574",
      "HIDDEN HUB REMOVE ALL",
      "SET CLIENTID,client-2",
      "SET KEEPALIVES,5,30",
      "CONFIG_WRITE_STRING,/General/Note,x",
      "CONFIG_WRITE_BOOL,/General/BonjourIPv6,0",
      "CONFIG_WRITE_INT,/Transport/KeepAlivePeriod,5,1",
  };
  expectEachRefused(requests, {EVT_CLOSE_CONNECTION, EVT_CLIENT_ID_CHANGED});

  // The next start reads the settings as they were.
  startAgain();
  EXPECT_EQ(ask("KNOWN HUB LIST"), "a.local:18574\nb.local:18574\n");
  EXPECT_EQ(ask("HIDDEN HUB LIST"), "c.local:18574\nd.local:18574\n");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Settings/ClientId,absent"), "absent");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/AutoConnect/HUB2.3"), "1");
  EXPECT_EQ(onDisk(), seed);
}

// The desktop front end of a service sends a person's changes as "EVT": each whose handlers
// write a setting answers as the word that makes the same change does, and the others are
// still queued and answered "OK".
TEST_F(CommandSettingsRefusalTest, EveryForwardedRequestThatWritesAnswersTheRefusalAndChangesNothing) {
  const char* const writers[] = {
      "EVT,<HostPortPayload eventId=\"25\" host=\"127.0.0.1\" port=\"18999\"/>",
      "EVT,<HostPortPayload eventId=\"26\" host=\"a.local\" port=\"18574\"/>",
      "EVT,<HostPortPayload eventId=\"110\" host=\"127.0.0.1\" port=\"18998\"/>",
      "EVT,<HostPortPayload eventId=\"111\" host=\"c.local\" port=\"18574\"/>",
      "EVT,<RenameServerPayload eventId=\"117\" hostnameColonPort=\"Lab-HUB1\" "
      "serverName=\"Bench hub\"/>",
      "EVT,<AddressConnIdStringPayload eventId=\"30\" address=\"5\" connectionId=\"1\" "
      "string=\"Front scanner\"/>",
      "EVT,<AddressConnIdStringPayload eventId=\"116\" address=\"3\" connectionId=\"1\" "
      "string=\"Bench\"/>",
      // The hub's rule on, the group's rule off.
      "EVT,<ToggleAutoUsePayload eventId=\"54\" serverSerial=\"HUB1\" serverName=\"Lab-HUB1\" "
      "connectionId=\"1\"/>",
      "EVT,<ToggleAutoUseGroupPayload eventId=\"112\" serverSerial=\"HUB2\" "
      "serverName=\"Lab-HUB2\" group=\"3\" connectionId=\"2\" state=\"1\"/>",
      // Without a password: the device's saved password forgotten, then every one.
      "EVT,<AddressConnIdStringPayload eventId=\"89\" address=\"5\" connectionId=\"2\" "
      "string=\"\"/>",
      "EVT,<AddressConnIdStringPayload eventId=\"89\" address=\"0\" connectionId=\"0\" "
      "string=\"\"/>",
      "EVT,<EmptyPayload eventId=\"10\"/>",
  };
  // A password kept for the device's next bind writes nothing until then; a refused forgetting
  // keeps it waiting.
  ASSERT_EQ(ask("EVT,<AddressConnIdStringPayload eventId=\"89\" address=\"5\" "
                "connectionId=\"1\" string=\"kept\"/>"),
            "OK");
  ASSERT_TRUE(engineState().Contains("password for 5 on 1"));
  expectEachRefused(writers, {EVT_CLOSE_CONNECTION, EVT_USE_GROUP, EVT_BIND_GROUP,
                              EVT_CONNECTION_STATE, EVT_GROUP_INFO, EVT_DEVICE_INFO});

  // Requests that write nothing are queued as before: the answer only says so.
  EventCounter queued({EVT_STOP_USING_DEVICE, EVT_REFRESH_HUBS});
  EXPECT_EQ(ask("EVT,<QualifiedAddressPayload eventId=\"64\" address=\"5\" connectionId=\"1\"/>"),
            "OK");
  EXPECT_EQ(ask("EVT,<EmptyPayload eventId=\"108\"/>"), "OK");
  deliverQueuedEvents();
  EXPECT_EQ(queued.seen, 2);

  startAgain();
  EXPECT_EQ(ask("KNOWN HUB LIST"), "a.local:18574\nb.local:18574\n");
  EXPECT_EQ(ask("HIDDEN HUB LIST"), "c.local:18574\nd.local:18574\n");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/General/PresavedPasswords"), "HUB2.5,secret");
  EXPECT_EQ(onDisk(), seed);
}

// The password the front end asks to save waits for the device's bind; a save refused there
// (the settings file or the password key cannot be written) is recorded as a refused setting
// is, and keeps the password waiting, so that the next bind the hub acknowledges saves it.
class RefusedPasswordSave : public ServedEngine {
 protected:
  void TearDown() override { stopEngine(); }

  void stopEngine() {
    if (interpreter) stopInterpreter();
    engine.reset();
  }

  bool loggedStarting(const wxString& beginning) const {
    for (const LogItemEvent& item : logItems->payloads) {
      if (item.message.StartsWith(beginning)) return true;
    }
    return false;
  }

  void acknowledgeBind() {
    BindAckEvent ack;
    ack.address = 5;
    ack.connectionId = 1;
    ack.result = 0;
    post<EVT_DEVICE_BIND_ACK>(ack);
  }

  bool waiting() const {
    for (const AddressConnIdStringPayload& each : engine->passwordsWaitingToBeSaved()) {
      if (each.address == 5 && each.connectionId == 1 && each.string == "kept") return true;
    }
    return false;
  }
};

TEST_F(RefusedPasswordSave, ASaveRefusedAtTheBindKeepsThePasswordForTheNextBind) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "needs a private mount namespace";
  struct Refusal {
    const char* what;
    // The key is made before the disk fills up, so that only the settings file fails.
    bool keyMade;
    // How the refusal's record begins.
    std::function<wxString()> reason;
  };
  const Refusal refusals[] = {
      {"the settings file cannot be written", true,
       [this] { return "Cannot write the settings file " + iniPath() + ": "; }},
      {"the password key cannot be made", false,
       [] { return wxString("The device password for HUB1.5 is not saved, since it cannot be protected"); }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    TinyFileSystem place;
    ASSERT_TRUE(place.mounted) << "cannot mount a tmpfs";
    settingsFolder = place.directory.path();
    if (refusal.keyMade) {
      ASSERT_TRUE(PasswordProtector(settingsFolder).encrypt("made"));
    }
    startWith();
    post<EVT_CONNECTION_STATE>(hub(1));
    post<EVT_DEVICE_INFO>(device(1, 5, 1));
    startInterpreter();
    EXPECT_EQ(ask("EVT,<AddressConnIdStringPayload eventId=\"89\" address=\"5\" "
                  "connectionId=\"1\" string=\"kept\"/>"),
              "OK");
    place.fillUp();
    acknowledgeBind();
    EXPECT_TRUE(waiting());
    EXPECT_TRUE(loggedStarting(refusal.reason()));
    EXPECT_TRUE(logged("The password for device 5 on connection 1 waits for the device's next bind"));
    EXPECT_EQ(setting(SavedDevicePasswords::kSettingsKey), "<absent>");

    ASSERT_TRUE(place.makeRoom());
    acknowledgeBind();
    EXPECT_FALSE(waiting());
    EXPECT_EQ(SavedDevicePasswords(engine->settings(), settingsFolder).find("HUB1", 5), "kept");
    // It is in the file, for the next start.
    startAgain();
    EXPECT_EQ(SavedDevicePasswords(engine->settings(), settingsFolder).find("HUB1", 5), "kept");
    stopEngine();
  }
}

}  // namespace
