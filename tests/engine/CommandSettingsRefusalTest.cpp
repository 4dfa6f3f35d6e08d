// Every command word whose work writes a setting, on a started engine whose settings file is
// at its bound: each answers the store's refusal, and nothing else changes, neither the
// settings (in the engine, on disk, at the next start) nor the engine's model, links or
// lookups.
#include <gtest/gtest.h>

#include <string>

#include "EventCounter.h"
#include "ServedEngine.h"

namespace {

constexpr std::int32_t kLookupRefresh = 2;

// No client id, so that no hub the file lists is linked while the test runs. A file at its
// bound as another program may have written it: its tabs the store writes back
// escaped, so that its own form of the file is 300 bytes past the bound and every change that
// does not free more than that (the removals too) is refused.
std::string seedAtItsBound() {
  return "[General]\nLanguage=DE-DE\nSupportFileSkip=496\nAutoFind=0\n"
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
    // Lab-HUB1 without rules and Lab-HUB2 with both, each with group 3 and device 5.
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
                            "/General/Note", "/Hubs/HUB1"}) {
      state += wxString::Format("\n%s=%s", key, setting(key));
    }
    engine->connectionRecords().forEach([&](std::uint16_t, const ConnectionState& record) {
      for (const GroupEvent& each : record.groups) state += "\ngroup name " + each.localName;
      for (const DeviceEvent& each : record.devices) state += "\ndevice name " + each.localName;
    });
    return state;
  }

  std::string onDisk() const { return std::string(TempDir::read(iniPath()).utf8_str()); }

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
  // What a change would set going: links, closed links, lookups started or stopped, a client
  // id passed on. Recorded, these go no further.
  EventRecorder<EVT_HUB_FOUND> found;
  EventRecorder<EVT_LOOKUP_CONTROL> lookups;
  EventCounter otherEffects({EVT_CLOSE_CONNECTION, EVT_CLIENT_ID_CHANGED});
  const wxString before = engineState();
  ASSERT_EQ(onDisk(), seed);
  for (const char* request : requests) {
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
  // The known hubs of the file are found once a second after the start; the refused one never.
  for (const LookupStateChangePayload& hub : found.payloads) {
    EXPECT_NE(hub.hubAddress, "127.0.0.1:18999");
  }
  // Aside from the refresh that the engine's refresh tick asks for, no lookup is started or
  // stopped.
  for (const LookupStateControlEvent& lookup : lookups.payloads) {
    EXPECT_EQ(lookup.state, kLookupRefresh) << lookup.serviceName;
  }
  EXPECT_EQ(otherEffects.seen, 0);

  // The next start reads the settings as they were.
  startAgain();
  EXPECT_EQ(ask("KNOWN HUB LIST"), "a.local:18574\nb.local:18574\n");
  EXPECT_EQ(ask("HIDDEN HUB LIST"), "c.local:18574\nd.local:18574\n");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Settings/ClientId,absent"), "absent");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/AutoConnect/HUB2.3"), "1");
  EXPECT_EQ(onDisk(), seed);
}

}  // namespace
