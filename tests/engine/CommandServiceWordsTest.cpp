// The words the desktop front end sends to a running service, on a started engine: requests
// go in on helper threads, as the command socket's connection threads send them, while the
// test thread runs the main thread's event loop. What each word did is checked in the
// engine's settings, its settings file and the certificate files beside it.
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "EventCounter.h"
#include "ServedEngine.h"
#include "core/TextHelpers.h"
#include "ipc/commands/CommandInterpreter.h"
#include "testbed/hubsim/HubSimulator.h"

namespace {

const wxString kXmlRefused = "ERROR:XML load failed";
// Skips the support archive's system commands but the journal's, which follows a short system log.
const wxString kQuickSupportArchive = "[General]\nSupportFileSkip=496\n";

std::string outputOf(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    pclose(pipe);
  }
  return output;
}

class CommandServiceWordsTest : public ServedEngine {
 protected:
  void SetUp() override {
    startWith(kQuickSupportArchive);
    startInterpreter();
  }

  void TearDown() override { stopInterpreter(); }

  wxString onDisk() const { return TempDir::read(iniPath()); }
  wxString certificateDirectory() const { return directory.file("rmxucerts"); }
};

struct WordCase {
  const char* request;
  wxString answer;
  // The setting the request leaves, as read back as a text ("<absent>" when missing); no
  // check without a key.
  const char* key;
  const char* stored;
};

TEST_F(CommandServiceWordsTest, SettingsWordsConvertTheirArgumentsAndAnswer) {
  const WordCase cases[] = {
      // The value is the rest of the request after the second comma, commas kept.
      {"CONFIG_WRITE_STRING,/General/Note,a, b ,c", "OK", "/General/Note", "a, b ,c"},
      {" config_write_string , /General/Note ,  x,y  ", "OK", "/General/Note", "x,y"},
      {"CONFIG_WRITE_STRING,/General/Note,,", "OK", "/General/Note", ","},
      {"CONFIG_WRITE_STRING,/General/Note", "OK", "/General/Note", ""},
      {"CONFIG_WRITE_STRING,/General/Url,http://h/a?b=1,2", "OK", "/General/Url", "http://h/a?b=1,2"},
      {"CONFIG_READ_STRING,/General/Url", "http://h/a?b=1,2", nullptr, nullptr},
      {"CONFIG_READ_STRING,/General/Url,fallback", "http://h/a?b=1,2", nullptr, nullptr},
      {"CONFIG_READ_STRING,/General/Absent", "", "/General/Absent", "<absent>"},
      {"CONFIG_READ_STRING,/General/Absent, d,e ,f ", "d,e ,f", "/General/Absent", "<absent>"},
      // A bool is "TRUE" in any case or "1"; every other text is false.
      {"CONFIG_WRITE_BOOL,/General/B1,true", "OK", "/General/B1", "1"},
      {"CONFIG_WRITE_BOOL,/General/B2,TRUE", "OK", "/General/B2", "1"},
      {"CONFIG_WRITE_BOOL,/General/B3,1", "OK", "/General/B3", "1"},
      {"CONFIG_WRITE_BOOL,/General/B4,yes", "OK", "/General/B4", "0"},
      {"CONFIG_WRITE_BOOL,/General/B5,0", "OK", "/General/B5", "0"},
      {"CONFIG_WRITE_BOOL,/General/B6", "OK", "/General/B6", "0"},
      {"CONFIG_WRITE_BOOL,/General/B7,2", "OK", "/General/B7", "0"},
      {"CONFIG_READ_BOOL,/General/B1,0", "TRUE", nullptr, nullptr},
      {"CONFIG_READ_BOOL,/General/B4,1", "FALSE", nullptr, nullptr},
      {"CONFIG_READ_BOOL,/General/Absent,1", "TRUE", nullptr, nullptr},
      {"CONFIG_READ_BOOL,/General/Absent,tRuE", "TRUE", nullptr, nullptr},
      {"CONFIG_READ_BOOL,/General/Absent,yes", "FALSE", nullptr, nullptr},
      {"CONFIG_READ_BOOL,/General/Absent", "FALSE", "/General/Absent", "<absent>"},
      // An integer is the decimal number at the start of the text, 0 without one.
      {"CONFIG_WRITE_INT,/Transport/N1,42abc,1", "OK", "/Transport/N1", "42"},
      {"CONFIG_WRITE_INT,/Transport/N2,-7,1", "OK", "/Transport/N2", "-7"},
      {"CONFIG_WRITE_INT,/Transport/N3,many,1", "OK", "/Transport/N3", "0"},
      {"CONFIG_WRITE_INT,/Transport/N4,2147483647,1", "OK", "/Transport/N4", "2147483647"},
      {"CONFIG_READ_LONG,/Transport/N1,5", "42", nullptr, nullptr},
      {"CONFIG_READ_LONG,/Transport/N2", "-7", nullptr, nullptr},
      {"CONFIG_READ_LONG,/Transport/N4,0", "2147483647", nullptr, nullptr},
      {"CONFIG_READ_LONG,/Transport/Absent,-3", "-3", nullptr, nullptr},
      {"CONFIG_READ_LONG,/Transport/Absent,12x", "12", nullptr, nullptr},
      {"CONFIG_READ_LONG,/Transport/Absent", "0", "/Transport/Absent", "<absent>"},
      {"CONFIG_READ_INT,/Transport/N1,5", "42", nullptr, nullptr},
      {"CONFIG_READ_INT,/Transport/Absent,-3", "-3", nullptr, nullptr},
  };
  for (const WordCase& test : cases) {
    EXPECT_EQ(ask(test.request), test.answer) << test.request;
    if (test.key) {
      EXPECT_EQ(setting(test.key), test.stored) << test.request;
    }
  }
  // String and bool writes reach the file at once.
  const wxString file = onDisk();
  EXPECT_TRUE(file.Contains("Url=http://h/a?b=1,2")) << file;
  EXPECT_TRUE(file.Contains("B1=1")) << file;
  EXPECT_TRUE(file.Contains("B4=0")) << file;
}

// Large values written one after another: each answered "OK" until the next would make the
// settings file larger than a start reads, and that one is refused, leaving the file as it
// was. A new start finds the client id, the language and every value answered "OK".
TEST_F(CommandServiceWordsTest, AWriteTheNextStartCouldNotReadBackIsRefused) {
  // Smaller than the real bound, whose whole size makes a slow test.
  const std::size_t bound = 512 * 1024;
  largestSettingsFile = bound;
  startAgain("[General]\nLanguage=DE-DE\nSupportFileSkip=496\n[Settings]\nClientId=client-1\n");
  const wxString value('v', 120000);
  const auto fileSize = [&] {
    return static_cast<std::size_t>(wxFileName::GetSize(iniPath()).GetValue());
  };
  int answeredOk = 0;
  wxString refusal;
  std::size_t sizeAtRefusal = 0;
  for (; answeredOk < 20; ++answeredOk) {
    sizeAtRefusal = fileSize();
    refusal = ask(wxString::Format("CONFIG_WRITE_STRING,/Notes/Note%d,", answeredOk) + value);
    if (refusal != "OK") break;
  }
  EXPECT_EQ(answeredOk, 4);
  EXPECT_EQ(refusal,
            wxString::Format("ERROR: Cannot store the setting /Notes/Note4: the settings "
                             "file would grow to %zu bytes, more than the %zu bytes read "
                             "at a start; the settings are left as they were",
                             sizeAtRefusal + std::string("Note4=\n").size() + 120000, bound));
  EXPECT_EQ(fileSize(), sizeAtRefusal);
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Notes/Note4,absent"), "absent");

  startAgain();
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Settings/ClientId"), "client-1");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Language"), "DE-DE");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Notes/Note3"), value);
}

// With the settings file at its bound, "SET KEEPALIVES" whose period fits but not with its
// timeout stores neither: the answer names both, the engine keeps the old pair and the next
// start finds the file as it was. With room for both, both are stored.
TEST_F(CommandServiceWordsTest, ARefusedKeepAlivePairChangesNeither) {
  // As the engine leaves it at its start, so that the file changes only by the request.
  const std::string seed =
      "[General]\nLanguage=DE-DE\nSupportFileSkip=496\nAutoFind=0\n"
      "[Settings]\nClientId=client-1\n";
  const std::size_t period = std::string("[Transport]\nKeepAlivePeriod=99999\n").size();
  const std::size_t both = period + std::string("KeepAliveTimeout=99999\n").size();
  largestSettingsFile = seed.size() + period;
  startAgain(seed);
  EXPECT_EQ(ask("SET KEEPALIVES,99999,99999"),
            wxString::Format("ERROR: Cannot store the settings /Transport/KeepAlivePeriod, "
                             "/Transport/KeepAliveTimeout: the settings file would grow to %zu "
                             "bytes, more than the %zu bytes read at a start; the settings are "
                             "left as they were",
                             seed.size() + both, seed.size() + period));
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Transport/KeepAlivePeriod,absent"), "absent");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Transport/KeepAliveTimeout,absent"), "absent");
  EXPECT_EQ(onDisk(), seed);

  largestSettingsFile = seed.size() + both;
  startAgain();
  EXPECT_EQ(ask("SET KEEPALIVES,99999,99999"), "OK");
  startAgain();
  EXPECT_EQ(ask("CONFIG_READ_INT,/Transport/KeepAlivePeriod"), "99999");
  EXPECT_EQ(ask("CONFIG_READ_INT,/Transport/KeepAliveTimeout"), "99999");
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Settings/ClientId"), "client-1");
}

// Bytes that are not UTF-8, in a request's value as a lax decoder took them and already in the
// settings file: a value that cannot be written back is refused with its reason, one answered
// "OK" reads back as stored, and every other setting is there after a new start.
TEST_F(CommandServiceWordsTest, TextThatIsNotUtf8NeverCostsTheOtherSettings) {
  const std::string seed =
      "[General]\nLanguage=DE-DE\nName=Caf\xC3\xA9\nSupportFileSkip=496\n"
      "[Settings]\nClientId=client-1\n";
  const std::pair<const char*, std::string> sequences[] = {
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"an F7 lead byte", "\xF7\xBF\xBF\xBF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"an overlong form", "\xC0\x80"},
  };
  const auto othersAreThere = [&] {
    EXPECT_EQ(ask("CONFIG_READ_STRING,/Settings/ClientId"), "client-1");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Language"), "DE-DE");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Name"), wxString::FromUTF8("Caf\xC3\xA9"));
  };
  for (const auto& [name, bytes] : sequences) {
    SCOPED_TRACE(name);
    // In a write, as wxWidgets' own decoder reads the request's bytes.
    startAgain(wxString::FromUTF8(seed.data(), seed.size()));
    const wxString value = "x" + wxString::FromUTF8(bytes.data(), bytes.size()) + "y";
    const wxString answer = ask("CONFIG_WRITE_STRING,/General/Note," + value);
    if (answer == "OK") {
      EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Note"), value);
    } else {
      EXPECT_EQ(answer,
                "ERROR: Cannot store the setting /General/Note: its value holds a character "
                "that has no UTF-8 form");
    }
    EXPECT_EQ(ask("CONFIG_WRITE_STRING,/General/Plain,after"), "OK");
    startAgain();
    othersAreThere();
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Plain"), "after");
    if (answer == "OK") {
      EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Note"), value);
    }

    // Already in the file, read by the real reader; then the plainest write.
    std::ofstream(iniPath().fn_str(), std::ios::binary | std::ios::trunc)
        << seed << "[Hubs]\nNote=x" << bytes << "y\n";
    startAgain();
    const wxString stored = ask("CONFIG_READ_STRING,/Hubs/Note");
    EXPECT_EQ(ask("CONFIG_WRITE_BOOL,/General/AutoFind,0"), "OK");
    startAgain();
    othersAreThere();
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/AutoFind"), "0");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/Hubs/Note"), stored);
  }
}

TEST_F(CommandServiceWordsTest, IntegerReadsGiveTheSameAnswerThroughBothWords) {
  ask("CONFIG_WRITE_STRING,/Transport/Number,1234");
  ask("CONFIG_WRITE_STRING,/Transport/Word,many");
  ask("CONFIG_WRITE_STRING,/Transport/Negative,-99");
  for (const char* key : {"/Transport/Number", "/Transport/Word", "/Transport/Negative",
                          "/Transport/Absent"}) {
    for (const char* defaultText : {"", "17", "-1", "x"}) {
      const wxString arguments = wxString::Format("%s,%s", key, defaultText);
      const wxString longAnswer = ask("CONFIG_READ_LONG," + arguments);
      EXPECT_EQ(ask("CONFIG_READ_INT," + arguments), longAnswer) << arguments;
      EXPECT_EQ(longAnswer, wxString::Format("%ld", engine->configReadLongValue(
                                                       key, toInt(defaultText))))
          << arguments;
    }
  }
}

TEST_F(CommandServiceWordsTest, IntegerWritesReachTheFileOnlyWithTheirFlushFlag) {
  EXPECT_EQ(ask("CONFIG_WRITE_INT,/Transport/KeepAlivePeriod,7"), "OK");
  EXPECT_EQ(ask("CONFIG_WRITE_INT,/Transport/KeepAliveTimeout,8,0"), "OK");
  EXPECT_EQ(ask("CONFIG_WRITE_INT,/Transport/UnlockSize,9,yes"), "OK");
  EXPECT_FALSE(onDisk().Contains("KeepAlive")) << onDisk();
  EXPECT_FALSE(onDisk().Contains("UnlockSize")) << onDisk();
  EXPECT_EQ(ask("CONFIG_READ_INT,/Transport/KeepAlivePeriod,3"), "7");
  EXPECT_EQ(ask("CONFIG_WRITE_INT,/Transport/Other,10,TRUE"), "OK");
  const wxString file = onDisk();
  for (const char* line : {"KeepAlivePeriod=7", "KeepAliveTimeout=8", "UnlockSize=9", "Other=10"}) {
    EXPECT_TRUE(file.Contains(line)) << line << " in " << file;
  }
}

TEST_F(CommandServiceWordsTest, ResetEmptiesTheSettingsAndTheFile) {
  ask("CONFIG_WRITE_STRING,/Settings/ClientId,abc");
  ASSERT_TRUE(onDisk().Contains("ClientId=abc"));
  EXPECT_EQ(ask("CONFIG_RESET"), "OK");
  EXPECT_EQ(setting("/Settings/ClientId"), "<absent>");
  EXPECT_EQ(setting("/General/SupportFileSkip"), "<absent>");
  EXPECT_FALSE(onDisk().Contains("ClientId")) << onDisk();
  EXPECT_EQ(ask("CONFIG_READ_STRING,/Settings/ClientId,none"), "none");
}

TEST_F(CommandServiceWordsTest, DeleteConfigOnExitOnlySetsTheFlag) {
  ask("CONFIG_WRITE_STRING,/Settings/ClientId,abc");
  EXPECT_FALSE(engine->deleteConfigOnExit);
  EXPECT_EQ(ask("DELETE_CONFIG_ON_EXIT"), "OK");
  EXPECT_TRUE(engine->deleteConfigOnExit);
  EXPECT_EQ(ask("delete_config_on_exit,false"), "OK");
  EXPECT_TRUE(engine->deleteConfigOnExit);
  // The settings go only when the engine finishes.
  EXPECT_TRUE(onDisk().Contains("ClientId=abc"));
  EXPECT_EQ(setting("/Settings/ClientId"), "abc");
  // This test's engine is not to take its settings with it.
  engine->deleteConfigOnExit = false;
}

TEST_F(CommandServiceWordsTest, DriverWordsBeforeAndAfterTheDriverExists) {
  const WordCase before[] = {
      {"DRIVER_ADDRESS_ASSIGNMENTS", "", nullptr, nullptr},
      {"DRIVER_VERSION", "-1", nullptr, nullptr},
      {"DRIVER_FLAGS", "0", nullptr, nullptr},
  };
  for (const WordCase& test : before) EXPECT_EQ(ask(test.request), test.answer) << test.request;
  EXPECT_EQ(driverStarts, 0);

  FakeClientDriver driver;
  driver.version = 0x0302;
  driver.flags = -5;
  engine->clientDriverSlot().store(&driver);
  EXPECT_EQ(ask("DRIVER_VERSION"), "770");
  EXPECT_EQ(ask("DRIVER_FLAGS"), "-5");
  engine->clientDriverSlot().store(nullptr);
}

TEST_F(CommandServiceWordsTest, CertificateWordsWorkOnTheFilesBesideTheSettings) {
  const wxString pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  EXPECT_EQ(ask("CERT_LIST,rmxucerts"), "");
  EXPECT_EQ(ask("CERT_ADD,rmxucerts/HUB1.pem," + pem), "ERROR");
  EXPECT_FALSE(TempDir::exists(certificateDirectory()));
  ASSERT_TRUE(wxFileName::Mkdir(certificateDirectory()));

  const WordCase cases[] = {
      {"CERT_LIST,rmxucerts", "", nullptr, nullptr},
      {"CERT_ADD,rmxucerts/HUB1.pem,\t-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       "OK", nullptr, nullptr},
      {"CERT_ADD,rmxucerts/HUB2.pem,two", "OK", nullptr, nullptr},
      {"CERT_ADD,rmxucerts/HUB2.crt,not listed", "OK", nullptr, nullptr},
      {"CERT_GET,rmxucerts/HUB2.pem", "two", nullptr, nullptr},
      {"CERT_REMOVE,rmxucerts/HUB2.pem", "OK", nullptr, nullptr},
      {"CERT_REMOVE,rmxucerts/HUB2.pem", "ERROR", nullptr, nullptr},
      {"CERT_GET,rmxucerts/HUB2.pem", "", nullptr, nullptr},
      {"CERT_LIST,rmxucerts", "HUB1.pem\n", nullptr, nullptr},
  };
  for (const WordCase& test : cases) EXPECT_EQ(ask(test.request), test.answer) << test.request;
  // The text field is trimmed: the stored file has no final line feed.
  EXPECT_EQ(TempDir::read(directory.file("rmxucerts/HUB1.pem")), pem);
  EXPECT_EQ(ask("CERT_GET,rmxucerts/HUB1.pem"), pem);
  EXPECT_EQ(TempDir::read(directory.file("rmxucerts/HUB2.crt")), "not listed");
  // Everything after the name is the certificate: the lines before a PEM block may hold commas.
  const wxString withCommas = "subject=C = US, O = Remoxa, CN = HUB3\nissuer=C = US, O = Remoxa\n" + pem;
  EXPECT_EQ(ask("CERT_ADD,rmxucerts/HUB3.pem," + withCommas), "OK");
  EXPECT_EQ(TempDir::read(directory.file("rmxucerts/HUB3.pem")), withCommas);
}

TEST_F(CommandServiceWordsTest, RefusedCertificateNamesTouchNothing) {
  ASSERT_TRUE(wxFileName::Mkdir(certificateDirectory()));
  TempDir::write(directory.file("rmxucerts/Inside.pem"), "inside");
  TempDir outside;
  TempDir::write(outside.file("victim.pem"), "keep me");
  const wxString outsideName = wxFileName(outside.path()).GetFullName();
  const wxString names[] = {
      outside.file("victim.pem"),
      "../" + outsideName + "/victim.pem",
      "rmxucerts/../../" + outsideName + "/victim.pem",
      // ".." is refused as a component, even where the path would stay inside.
      "rmxucerts/../rmxucerts/Inside.pem",
  };
  for (const wxString& name : names) {
    EXPECT_EQ(ask("CERT_GET," + name), "") << name;
    EXPECT_EQ(ask("CERT_ADD," + name + ",overwritten"), "ERROR") << name;
    EXPECT_EQ(ask("CERT_REMOVE," + name), "ERROR") << name;
  }
  const wxString directories[] = {outside.path(), "../" + outsideName,
                                  "rmxucerts/../../" + outsideName, "rmxucerts/../rmxucerts"};
  for (const wxString& name : directories) EXPECT_EQ(ask("CERT_LIST," + name), "") << name;
  EXPECT_EQ(ask("CERT_ADD,/" + outsideName + "-new.pem,x"), "ERROR");
  EXPECT_EQ(ask("CERT_ADD,../" + outsideName + "/new.pem,x"), "ERROR");
  EXPECT_EQ(TempDir::read(outside.file("victim.pem")), "keep me");
  EXPECT_EQ(TempDir::read(directory.file("rmxucerts/Inside.pem")), "inside");
  EXPECT_FALSE(TempDir::exists(outside.file("new.pem")));
  EXPECT_FALSE(TempDir::exists("/" + outsideName + "-new.pem"));
  EXPECT_EQ(ask("CERT_LIST,rmxucerts"), "Inside.pem\n");
}

TEST_F(CommandServiceWordsTest, SupportFileTakesTheWholeDescriptionUnchanged) {
  struct SupportCase {
    const char* request;
    std::string versionsStart;
  };
  const SupportCase cases[] = {
      {"CREATE_SUPPORT_FILE,  Os: Test, with, commas \r\nUser: tester", "Os: Test, with, commas \r\nUser: tester\r\n"},
      // An empty description stays empty: the engine's own lines come first.
      {"CREATE_SUPPORT_FILE", "\r\nCurrently running headless."},
      {"CREATE_SUPPORT_FILE,", "\r\nCurrently running headless."},
  };
  for (const SupportCase& test : cases) {
    const wxString answer = ask(test.request);
    // The archive's own result: the directory it was written to.
    EXPECT_TRUE(wxFileName::DirExists(answer)) << answer;
    const std::string archive = std::string((answer + "/rmxumanager_support.bin").utf8_str());
    const std::string versions = outputOf("unzip -p '" + archive + "' versions.txt 2>/dev/null");
    EXPECT_EQ(versions.substr(0, test.versionsStart.size()), test.versionsStart)
        << test.request << ": " << versions;
    std::remove(archive.c_str());
  }
}

TEST_F(CommandServiceWordsTest, ConnectionIdsAreCutToSixteenBits) {
  ask("CONFIG_WRITE_STRING,/Settings/ClientId,client-1");
  ask("CONFIG_WRITE_BOOL,/General/EncryptAll,0");
  for (const char* id : {"1", "65537", "0", "2"}) {
    EXPECT_EQ(ask(wxString("GET_CONNECTION_IP_AS_STRING,") + id), "") << id;
    EXPECT_EQ(ask(wxString("GET_SSL_PEER_INFO_STRING,") + id), "") << id;
  }
  // A plain link on loopback is connection 1 and has no certificate.
  HubSimulator hub;
  HostPortPayload address;
  address.host = "127.0.0.1";
  address.port = hub.port();
  post<EVT_KNOWN_HUB_ADD>(address);
  ASSERT_TRUE(deliverEventsUntil([&] { return !engine->getConnectionIpAsString(1).empty(); }, 30));
  const WordCase cases[] = {
      {"GET_CONNECTION_IP_AS_STRING,1", "127.0.0.1", nullptr, nullptr},
      {"GET_CONNECTION_IP_AS_STRING,65537", "127.0.0.1", nullptr, nullptr},
      {"GET_CONNECTION_IP_AS_STRING, 131073 ", "127.0.0.1", nullptr, nullptr},
      {"GET_CONNECTION_IP_AS_STRING,1st", "127.0.0.1", nullptr, nullptr},
      {"GET_CONNECTION_IP_AS_STRING,2", "", nullptr, nullptr},
      {"GET_CONNECTION_IP_AS_STRING,65536", "", nullptr, nullptr},
      {"GET_CONNECTION_IP_AS_STRING", "", nullptr, nullptr},
      {"GET_SSL_PEER_INFO_STRING,65537", "", nullptr, nullptr},
  };
  for (const WordCase& test : cases) EXPECT_EQ(ask(test.request), test.answer) << test.request;
}

// The password of "CONNECT DEVICE", or one the desktop front end forwards, goes to the hub
// as a typed one does, and the hub's answer to it is awaited: a refusal asks the person once,
// however often the hub sends it.
TEST_F(CommandServiceWordsTest, ARefusedPasswordOfACommandOrTheFrontEndAsksForAnotherOnce) {
  ask("CONFIG_WRITE_STRING,/Settings/ClientId,client-1");
  ask("CONFIG_WRITE_BOOL,/General/EncryptAll,0");
  HubSimulator::Options options;
  options.hub.groups.emplace_back();
  options.hub.groups.back().info.group = 1;
  SimHubOptions::Device locked;
  locked.info.address = 5;
  locked.info.group = 1;
  locked.info.product = "Locked stick";
  locked.password = "right";
  options.hub.devices = {locked};
  constexpr std::size_t kRepeats = 30;
  options.hub.passwordAnswerRepeats = kRepeats;
  HubSimulator hub(options);
  HostPortPayload address;
  address.host = "127.0.0.1";
  address.port = hub.port();
  post<EVT_KNOWN_HUB_ADD>(address);
  ASSERT_TRUE(deliverEventsUntil([&] { return !engine->deviceInfo(5, 1).empty(); }, 30));
  EventRecorder<EVT_REQUEST_DEVICE_PASSWORD> passwordRequests;
  const wxString dropped =
      "Hub 'Simulated Hub' at 127.0.0.1 asked for the password of device 5, whose use this "
      "client did not ask for; no password is asked or sent";
  const auto droppedCount = [&] {
    return static_cast<std::size_t>(
        std::count_if(logItems->payloads.begin(), logItems->payloads.end(),
                      [&](const LogItemEvent& item) { return item.message == dropped; }));
  };

  EXPECT_EQ(ask("CONNECT DEVICE,Simulated Hub.5,wrong"), "FAILED");
  ASSERT_TRUE(deliverEventsUntil([&] { return droppedCount() >= kRepeats; }, 30));
  ASSERT_EQ(passwordRequests.payloads.size(), 1u);
  EXPECT_EQ(passwordRequests.payloads.front().address, 5u);
  EXPECT_EQ(passwordRequests.payloads.front().connectionId, 1);
  EXPECT_EQ(ask("EVT,<AddressConnIdStringPayload eventId=\"88\" address=\"5\" "
                "connectionId=\"1\" string=\"typed\"/>"),
            "OK");
  ASSERT_TRUE(deliverEventsUntil([&] { return droppedCount() >= 2 * kRepeats; }, 30));
  EXPECT_EQ(passwordRequests.payloads.size(), 2u);
  EXPECT_EQ(ask("CONNECT DEVICE,Simulated Hub.5,right"), "OK");
  EXPECT_EQ(passwordRequests.payloads.size(), 2u);
  EXPECT_EQ(hub.hubReport().devicePasswords.size(), 3u);
}

TEST_F(CommandServiceWordsTest, EventsTheFrontEndForwardsArePostedWithTheirPayloads) {
  EventRecorder<EVT_REFRESH_HUBS> refreshes;
  EventRecorder<EVT_POWER_CYCLE_V2> powerCycles;
  EventRecorder<EVT_SET_DEVICE_NICKNAME> nicknames;
  EXPECT_EQ(ask("EVT,<EmptyPayload eventId=\"108\"/>"), "OK");
  EXPECT_EQ(ask("evt, <PowerCyclePayload eventId=\"125\" address=\"4294967295\" "
                "connectionId=\"65535\" powerCycleType=\"2\"/> \r\n"),
            "OK");
  // A missing or malformed attribute reads as 0.
  EXPECT_EQ(ask("EVT,<PowerCyclePayload eventId=\"125\" address=\"x\"/>"), "OK");
  // The XML is the rest of the request: commas inside it are kept.
  EXPECT_EQ(ask("EVT,<AddressConnIdStringPayload eventId=\"30\" address=\"1201\" "
                "connectionId=\"3\" string=\"Printer, 2nd floor\"/>"),
            "OK");
  deliverQueuedEvents();
  EXPECT_EQ(refreshes.payloads.size(), 1u);
  ASSERT_EQ(powerCycles.payloads.size(), 2u);
  EXPECT_EQ(powerCycles.payloads[0].address, 4294967295u);
  EXPECT_EQ(powerCycles.payloads[0].connectionId, 65535);
  EXPECT_EQ(powerCycles.payloads[0].powerCycleType, 2u);
  EXPECT_EQ(powerCycles.payloads[1].address, 0u);
  EXPECT_EQ(powerCycles.payloads[1].connectionId, 0);
  EXPECT_EQ(powerCycles.payloads[1].powerCycleType, 0u);
  ASSERT_EQ(nicknames.payloads.size(), 1u);
  EXPECT_EQ(nicknames.payloads[0].address, 1201u);
  EXPECT_EQ(nicknames.payloads[0].connectionId, 3);
  EXPECT_EQ(nicknames.payloads[0].string, "Printer, 2nd floor");
}

TEST_F(CommandServiceWordsTest, EventsOutsideTheFrontEndsRequestsAreRefusedUnposted) {
  EventCounter posted{EVT_REFRESH_HUBS, EVT_USE_DEVICE, EVT_POWER_CYCLE_V2, 15, 16, 36, 38};
  const char* const requests[] = {
      "EVT",
      "EVT,",
      "EVT,   ",
      "EVT,<EmptyPayload/>",
      "EVT,<EmptyPayload eventId=\"0\"/>",
      "EVT,<EmptyPayload eventId=\"x108\"/>",
      "EVT,<emptypayload eventId=\"108\"/>",
      "EVT,<EmptyPayload eventId=\"108\"",
      "EVT,<EmptyPayload eventId=\"108\"></Other>",
      "EVT,not xml",
      "EVT,<ConnectionLatencyStatisticPayload eventId=\"108\"/>",
      "EVT,<ToggleWayspotPayload eventId=\"108\"/>",
      "EVT,<StringPayload eventId=\"108\" string=\"x\"/>",
      // A class the decoder knows, with an id it does not go with.
      "EVT,<QualifiedGroupPayload eventId=\"63\" group=\"1\" connectionId=\"1\"/>",
      "EVT,<PowerCyclePayload eventId=\"108\"/>",
      "EVT,<EmptyPayload eventId=\"125\"/>",
      // Ids the front end never forwards: straight to a hub, or the exit chain.
      "EVT,<QualifiedAddressPayload eventId=\"16\" address=\"1\" connectionId=\"1\"/>",
      "EVT,<EmptyPayload eventId=\"15\"/>",
      "EVT,<EmptyPayload eventId=\"36\"/>",
      "EVT,<EmptyPayload eventId=\"38\"/>",
  };
  for (const char* request : requests) EXPECT_EQ(ask(request), kXmlRefused) << request;
  deliverQueuedEvents();
  EXPECT_EQ(posted.seen, 0);
}

}  // namespace
