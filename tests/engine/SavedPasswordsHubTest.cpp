// Saved device passwords through the whole engine: a started engine links simulated hubs on
// loopback, the user answers a hub's password request and asks to keep the password, and a
// later engine on the same settings file answers the hub by itself. The driver attaches what
// the hub grants to the controller stand-in (in private network and mount namespaces). What
// each case checks is what the hub got, the settings and key files, and what the controller
// shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventRecorder.h"
#include "HubLinkedEngine.h"
#include "engine/PasswordProtector.h"
#include "engine/SavedDevicePasswords.h"
#include "testbed/hubsim/SimPasswordDigest.h"

namespace {

constexpr std::uint32_t kLockedHubDevice = 5;
constexpr const char* kPasswordsKey = SavedDevicePasswords::kSettingsKey;

HubSimulator::Options lockedHub(const std::string& serial, const std::string& password) {
  SimHubOptions::Group group;
  group.info.group = 1;
  SimHubOptions::Device device;
  device.info.idVendor = 0x1209;
  device.info.idProduct = 0x0001;
  device.info.product = "Locked stick";
  device.info.address = kLockedHubDevice;
  device.info.group = 1;
  device.password = password;
  HubSimulator::Options options;
  options.hub.loginAck.serverSerial = serial;
  options.hub.groups = {group};
  options.hub.devices = {device};
  return options;
}

AddressConnIdStringPayload passwordOfDevice(std::uint16_t connection, const wxString& password) {
  AddressConnIdStringPayload payload;
  payload.address = kLockedHubDevice;
  payload.connectionId = connection;
  payload.string = password;
  return payload;
}

std::vector<std::string> digestsOf(const std::vector<std::string>& passwords) {
  std::vector<std::string> digests;
  for (const std::string& password : passwords) digests.push_back(simpassword::digestHex(password));
  return digests;
}

class SavedPasswordsHub : public HubLinkedEngine {
 protected:
  void TearDown() override {
    passwordRequests.reset();
    HubLinkedEngine::TearDown();
  }

  // A running headless engine on this test's settings file, with `savedValue` (when given)
  // as the saved passwords before it links the hubs.
  void startEngine(const std::optional<wxString>& savedValue = std::nullopt) {
    HubLinkedEngine::startEngine(savedValue ? Settings{{kPasswordsKey, *savedValue}} : Settings{});
    passwordRequests = std::make_unique<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>>();
  }

  // The connection on which the hub with this serial reported the device, 0 when it has not
  // within the bound.
  std::uint16_t connectionOf(const wxString& serial) {
    return connectionOfDevice(kLockedHubDevice, serial);
  }
  void useDevice(std::uint16_t connection) {
    QualifiedAddressPayload use;
    use.address = kLockedHubDevice;
    use.connectionId = connection;
    postEvent<EVT_USE_DEVICE>(use);
  }
  // A non-empty password is kept once the hub accepts it; an empty one forgets the device's.
  static void postPasswordToKeep(std::uint16_t connection, const wxString& password) {
    postEvent<EVT_SAVE_DEVICE_PASSWORD>(passwordOfDevice(connection, password));
  }
  // What the password dialog posts when the user ticks its save box: keep it, then send it.
  static void answerPasswordRequest(std::uint16_t connection, const wxString& password) {
    postPasswordToKeep(connection, password);
    postEvent<EVT_DEVICE_PASSWORD>(passwordOfDevice(connection, password));
  }
  bool waitForPasswordRequests(std::size_t count) {
    return deliverEventsUntil([&] { return passwordRequests->payloads.size() >= count; }, kSeconds);
  }

  static std::vector<std::string> digestsSeen(const HubSimulator& hub) {
    std::vector<std::string> digests;
    for (const auto& password : hub.hubReport().devicePasswords) {
      EXPECT_EQ(password.address, kLockedHubDevice);
      digests.push_back(password.digestHex);
    }
    return digests;
  }

  wxString savedValue() const { return setting(kPasswordsKey); }
  bool waitForSavedValueOtherThan(const wxString& before) {
    return deliverEventsUntil([&] { return savedValue() != before; }, kSeconds);
  }
  // The saved value with every password opened, so that a case can name it whole.
  wxString openedSavedValue() const {
    const PasswordProtector protector(dir.path());
    const wxArrayString tokens = wxSplit(savedValue(), ',', '\0');
    wxString opened;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      wxString token = tokens[i];
      if (i % 2 == 1) {
        const PasswordProtector::Opening opening = protector.decrypt(token);
        const bool sealed = opening.outcome == PasswordProtector::Opening::Outcome::Opened;
        token = sealed ? opening.password : "<clear:" + token + ">";
      }
      opened += (i > 0 ? "," : "") + token;
    }
    return opened;
  }

  std::unique_ptr<EventRecorder<EVT_REQUEST_DEVICE_PASSWORD>> passwordRequests;
};

mode_t entryModeOf(const wxString& path) {
  struct stat status {};
  return lstat(path.fn_str(), &status) == 0 ? status.st_mode : 0;
}

// The hub serial is the hub's name in the saved value, since names do not qualify hubs; a
// comma in it must leave the other entry readable.
class SavedPasswordsHubSerial : public SavedPasswordsHub,
                                public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Serials, SavedPasswordsHubSerial, testing::Values("SIM-PW", "SIM,PW"));

}  // namespace

TEST_P(SavedPasswordsHubSerial, AKeptPasswordIsSealedAndAnswersTheHubAfterARestart) {
  const wxString serial = GetParam();
  startEngine(wxString("OTHER.5,other-pw"));
  HubSimulator* hub = &linkHub(lockedHub(GetParam(), "right"));
  std::uint16_t connection = connectionOf(serial);
  ASSERT_NE(connection, 0);
  useDevice(connection);
  ASSERT_TRUE(waitForPasswordRequests(1)) << engine->showLog();
  EXPECT_TRUE(digestsSeen(*hub).empty());
  answerPasswordRequest(connection, "right");
  ASSERT_TRUE(waitForUsedPorts(1)) << engine->showLog();
  ASSERT_TRUE(waitForSavedValueOtherThan("OTHER.5,other-pw"));
  EXPECT_EQ(digestsSeen(*hub), digestsOf({"right"}));

  const wxString settingsText = TempDir::read(dir.file("rmxu.ini"));
  EXPECT_FALSE(settingsText.Contains("right")) << settingsText;
  EXPECT_FALSE(settingsText.Contains("other-pw")) << "sealed by the same write";
  EXPECT_EQ(entryModeOf(dir.file(PasswordProtector::kKeyFileName)), S_IFREG | 0600u);
  const wxString writtenName = serial == "SIM,PW" ? "SIM%2CPW" : "SIM-PW";
  EXPECT_EQ(openedSavedValue(), "OTHER.5,other-pw," + writtenName + ".5,right");

  stopEngine();
  ASSERT_TRUE(waitForUsedPorts(0));
  startEngine();
  hub = &linkHub(lockedHub(GetParam(), "right"));
  connection = connectionOf(serial);
  ASSERT_NE(connection, 0);
  useDevice(connection);
  ASSERT_TRUE(waitForUsedPorts(1)) << engine->showLog();
  EXPECT_EQ(digestsSeen(*hub), digestsOf({"right"}));
  EXPECT_TRUE(passwordRequests->payloads.empty());
  EXPECT_EQ(openedSavedValue(), "OTHER.5,other-pw," + writtenName + ".5,right");
}

TEST_F(SavedPasswordsHub, ANewPasswordTheHubAcceptsReplacesTheSavedOne) {
  // Saved in clear by an earlier version: the entry of "SIM-PW" is the one sent, and that of
  // "sim-pw", another hub, stays as it is.
  startEngine(wxString("SIM-PW.5,old-pw,OTHER.5,other-pw,sim-pw.5,stale-pw"));
  HubSimulator& hub = linkHub(lockedHub("SIM-PW", "new-pw"));
  const std::uint16_t connection = connectionOf("SIM-PW");
  ASSERT_NE(connection, 0);
  useDevice(connection);
  // The saved password goes out first; the hub refuses it, and then the user is asked.
  ASSERT_TRUE(waitForPasswordRequests(1)) << engine->showLog();
  EXPECT_EQ(digestsSeen(hub), digestsOf({"old-pw"}));
  answerPasswordRequest(connection, "new-pw");
  ASSERT_TRUE(waitForUsedPorts(1)) << engine->showLog();
  ASSERT_TRUE(deliverEventsUntil(
      [&] { return openedSavedValue() == "SIM-PW.5,new-pw,OTHER.5,other-pw,sim-pw.5,stale-pw"; },
      kSeconds))
      << openedSavedValue();
  EXPECT_EQ(digestsSeen(hub), digestsOf({"old-pw", "new-pw"}));
  for (const char* password : {"old-pw", "new-pw", "other-pw", "stale-pw"}) {
    EXPECT_FALSE(TempDir::read(dir.file("rmxu.ini")).Contains(password)) << password;
  }
}

// A hub on the network whose serial differs from a known hub's only in letter case is another
// hub: it is never sent the password saved for the known one, and the user is asked instead.
TEST_F(SavedPasswordsHub, AnImpostorInOtherLetterCaseIsNeverSentTheSavedPassword) {
  startEngine(wxString("SIM-PW.5,secret"));
  HubSimulator& impostor = linkHub(lockedHub("sim-pw", "secret"));
  const std::uint16_t connection = connectionOf("sim-pw");
  ASSERT_NE(connection, 0);
  useDevice(connection);
  ASSERT_TRUE(waitForPasswordRequests(1)) << engine->showLog();
  EXPECT_TRUE(digestsSeen(impostor).empty());
  EXPECT_EQ(openedSavedValue(), "SIM-PW.5,<clear:secret>");
}

// Two hubs, one ending with the other's name, report a device at the same address: forgetting
// the password of one leaves the other's.
TEST_F(SavedPasswordsHub, ForgettingAPasswordTouchesOnlyThatHubsDevice) {
  const wxString before = "myhub.5,my-pw,hub.5,hub-pw";
  startEngine(before);
  linkHub(lockedHub("hub", "hub-pw"));
  linkHub(lockedHub("myhub", "my-pw"));
  const std::uint16_t connection = connectionOf("hub");
  ASSERT_NE(connection, 0);
  ASSERT_NE(connectionOf("myhub"), 0);

  postPasswordToKeep(connection, "");
  ASSERT_TRUE(waitForSavedValueOtherThan(before)) << engine->showLog();
  EXPECT_EQ(openedSavedValue(), "myhub.5,my-pw");
  EXPECT_FALSE(TempDir::read(dir.file("rmxu.ini")).Contains("-pw"));
}
