// Saved device passwords against a real settings file and key file in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/ConfigStore.h"
#include "engine/PasswordProtector.h"
#include "engine/SavedDevicePasswords.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/CapturingLog.h"
#include "tests/support/DirectoryInRootsHome.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TextsWithoutUtf8Form.h"

namespace {

constexpr const char* kKey = SavedDevicePasswords::kSettingsKey;
using OpeningOutcome = PasswordProtector::Opening::Outcome;

// The text a sealed field opens to, or the field marked as clear.
wxString openedOrMarked(const PasswordProtector& protector, const wxString& field) {
  const PasswordProtector::Opening opening = protector.decrypt(field);
  return opening.outcome == OpeningOutcome::Opened ? opening.password : "<clear:" + field + ">";
}

// Each way a key file can be there and still be unusable.
struct UnusableKey {
  const char* name;
  void (*plant)(const wxString& keyPath);
};
const UnusableKey kUnusableKeys[] = {
    {"short", [](const wxString& path) { TempDir::write(path, wxString('k', 16)); }},
    {"long", [](const wxString& path) { TempDir::write(path, wxString('k', 33)); }},
    {"directory", [](const wxString& path) { ASSERT_EQ(mkdir(path.fn_str(), 0700), 0); }},
    // Opening it must not wait for a writer.
    {"fifo", [](const wxString& path) { ASSERT_EQ(mkfifo(path.fn_str(), 0600), 0); }},
    {"link",
     [](const wxString& path) {
       TempDir::write(path + ".target", wxString('k', 32));
       ASSERT_EQ(symlink((path + ".target").fn_str(), path.fn_str()), 0);
     }},
};

// Puts the key file aside and plants an unusable one at its path; the key comes back when
// this goes, so a test can show that what was sealed still opens.
class KeySetAside {
 public:
  KeySetAside(const wxString& keyPath, const UnusableKey& unusable)
      : path(keyPath), asidePath(keyPath + ".aside") {
    EXPECT_EQ(rename(path.fn_str(), asidePath.fn_str()), 0);
    unusable.plant(path);
  }
  ~KeySetAside() {
    std::remove(path.fn_str());
    EXPECT_EQ(rename(asidePath.fn_str(), path.fn_str()), 0);
  }
  KeySetAside(const KeySetAside&) = delete;
  KeySetAside& operator=(const KeySetAside&) = delete;

 private:
  wxString path;
  wxString asidePath;
};

std::vector<wxString> split(const wxString& value) {
  std::vector<wxString> tokens;
  if (value.empty()) return tokens;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    tokens.push_back(value.Mid(start, comma == wxString::npos ? wxString::npos : comma - start));
    if (comma == wxString::npos || comma + 1 == value.length()) break;
    start = comma + 1;
  }
  return tokens;
}

class SavedPasswordsTest : public testing::Test {
 protected:
  wxString rawValue() {
    wxString value;
    return settings.readString(kKey, value) ? value : wxString("<absent>");
  }
  // The value with every password field that this directory's key sealed opened again, so
  // that a table can name the expected value; a field that stays sealed is marked.
  wxString openedValue() {
    const PasswordProtector protector(directory.path());
    std::vector<wxString> tokens = split(rawValue());
    wxString value;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i % 2 == 1) tokens[i] = openedOrMarked(protector, tokens[i]);
      value += (i > 0 ? "," : "") + tokens[i];
    }
    return value;
  }
  wxString keyPath() const { return directory.file(PasswordProtector::kKeyFileName); }
  bool keyFileExists() const { return TempDir::exists(keyPath()); }

  TempDir directory;
  ConfigStore settings{directory.file("rmxu.ini")};
  SavedDevicePasswords passwords{settings, directory.path()};
};

TEST_F(SavedPasswordsTest, AStoredPasswordIsFoundAgainAfterTheFileIsReadAfresh) {
  passwords.store("HubOne", 7, "s3cret pass");
  EXPECT_EQ(passwords.find("HubOne", 7), "s3cret pass");

  ConfigStore reread(directory.file("rmxu.ini"));
  const SavedDevicePasswords again(reread, directory.path());
  EXPECT_EQ(again.find("HubOne", 7), "s3cret pass");
  EXPECT_EQ(again.find("HubOne", 8), "");
  EXPECT_EQ(again.find("HubTwo", 7), "");
}

// Sealed as it was, such a password was saved as an empty one in place of the old.
TEST_F(SavedPasswordsTest, APasswordWithoutUtf8FormIsNotSavedAndTheOldOneStays) {
  passwords.store("HubOne", 7, "old pass");
  for (const TextWithoutUtf8Form& c : textsWithoutUtf8Form()) {
    SCOPED_TRACE(c.what);
    RecordingLog log;
    passwords.store("HubOne", 7, c.text);
    EXPECT_TRUE(log.has("A device password holds a character that has no UTF-8 form"));
    EXPECT_EQ(passwords.find("HubOne", 7), "old pass");
  }
}

TEST_F(SavedPasswordsTest, TheSettingsFileNeverHoldsThePassword) {
  CapturingLog log;
  passwords.store("HubOne", 7, "hunter2");
  passwords.store("HubOne", 9, "hunter2");
  passwords.store("HubOne", 7, "hunter2");

  const std::vector<wxString> tokens = split(rawValue());
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], "HubOne.7");
  EXPECT_EQ(tokens[2], "HubOne.9");
  // A fresh IV each time: equal passwords do not show as equal fields.
  EXPECT_NE(tokens[1], tokens[3]);
  EXPECT_FALSE(TempDir::read(directory.file("rmxu.ini")).Contains("hunter2"));
  EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(SavedPasswordsTest, StoringTheSamePasswordAgainWritesNothing) {
  passwords.store("HubOne", 7, "first");
  const wxString before = rawValue();
  passwords.store("HubOne", 7, "first");
  EXPECT_EQ(rawValue(), before);
  // Only the first entry of the name counts: a later one keeps its other password.
  settings.writeString(kKey, "A.1,pw,A.1,other");
  passwords.store("A", 1, "pw");
  EXPECT_EQ(rawValue(), "A.1,pw,A.1,other");
}

TEST_F(SavedPasswordsTest, TwoHubsKeepTheirOwnPasswordsForOneAddress) {
  passwords.store("HubOne", 3, "one");
  passwords.store("HubTwo|eth0", 3, "two");
  EXPECT_EQ(passwords.find("HubOne", 3), "one");
  EXPECT_EQ(passwords.find("HubTwo|eth0", 3), "two");
  passwords.remove("HubOne", 3);
  EXPECT_EQ(openedValue(), "HubTwo|eth0.3,two");
  EXPECT_EQ(passwords.find("HubOne", 3), "");
}

// A hub whose name differs only in letter case is another hub: an impostor announcing
// "hubone" must never be sent the password saved for "HubOne".
TEST_F(SavedPasswordsTest, ANameInOtherLetterCaseIsAnotherHub) {
  passwords.store("HubOne", 4, "pw");
  EXPECT_EQ(passwords.find("HUBONE", 4), "");
  passwords.store("hubone", 4, "new");
  EXPECT_EQ(openedValue(), "HubOne.4,pw,hubone.4,new");
  const wxString before = rawValue();
  passwords.remove("HUBone", 4);
  EXPECT_EQ(rawValue(), before);
  passwords.remove("hubone", 4);
  EXPECT_EQ(openedValue(), "HubOne.4,pw");
  EXPECT_EQ(passwords.find("HubOne", 4), "pw");
}

// With no value there is nothing to forget: nothing is written, so no full disk refuses it.
TEST_F(SavedPasswordsTest, ClearEmptiesTheValueAndWritesNothingWithoutOne) {
  EXPECT_TRUE(passwords.clear());
  EXPECT_EQ(rawValue(), "<absent>");
  EXPECT_FALSE(TempDir::exists(directory.file("rmxu.ini")));
  passwords.store("HubOne", 4, "pw");
  passwords.clear();
  EXPECT_EQ(rawValue(), "");
  EXPECT_EQ(passwords.find("HubOne", 4), "");
}

TEST_F(SavedPasswordsTest, AnEmptyHubNameFindsAndWritesNothing) {
  settings.writeString(kKey, ".1,clear");
  EXPECT_EQ(passwords.find("", 1), "");
  passwords.store("", 1, "pw");
  passwords.remove("", 1);
  EXPECT_EQ(rawValue(), ".1,clear");
}

// Values as an earlier version wrote them: passwords in clear, and sometimes malformed.
struct FindCase {
  const char* value;
  const char* hub;
  std::uint32_t address;
  const char* expected;
};

TEST_F(SavedPasswordsTest, SearchTakesTheTokensInPairs) {
  const FindCase cases[] = {
      {"A.1,p1,B.2,p2", "B", 2, "p2"},
      {"a.1,p1", "A", 1, ""},       // letter case names another hub
      {"A.1", "A", 1, ""},          // a name with no password after it
      {"A.1,", "A", 1, ""},         // a trailing comma adds no token
      {"A.1,,A.1,p", "A", 1, ""},   // an empty token is the first entry's password
      {"B.2,,A.1,p", "A", 1, "p"},  // and keeps the pairs in step
      {",A.1,p", "A", 1, ""},       // a leading empty token shifts the pairs
      {"B.2,A.1,p,q", "A", 1, ""},  // a password that reads like a name is no name
      {"B.2,q,A.1,p,", "A", 1, "p"},
      {"B.2,q,A.1", "A", 1, ""},
      {"A.10,p", "A", 1, ""},
      {"myhub.1,p", "hub", 1, ""},
      {"", "A", 1, ""},
  };
  for (const FindCase& c : cases) {
    settings.writeString(kKey, c.value);
    EXPECT_EQ(passwords.find(c.hub, c.address), c.expected) << c.value;
  }
  EXPECT_FALSE(keyFileExists()) << "reading must not make a key";
}

struct StoreCase {
  const char* value;  // nullptr: the key is absent
  const char* expected;
};

TEST_F(SavedPasswordsTest, StoringReplacesTheFirstEntryOfTheNameOrAppendsOne) {
  const StoreCase cases[] = {
      {nullptr, "A.1,pw"},
      {"", "A.1,pw"},
      {"B.2,q", "B.2,q,A.1,pw"},
      {"B.2,q,", "B.2,q,A.1,pw"},
      {"B.2,q,C", "B.2,q,A.1,pw"},  // a last name without password would take the new name
      {"B.2,,C.3,r", "B.2,,C.3,r,A.1,pw"},
      {"B.2,A.1,q,r", "B.2,A.1,q,r,A.1,pw"},
      {"XA.1,q,myA.1,r", "XA.1,q,myA.1,r,A.1,pw"},
      {"A.1,old,B.2,q", "A.1,pw,B.2,q"},          // in its place
      {"B.2,q,a.1,old", "B.2,q,a.1,old,A.1,pw"},  // "a" is another hub
      {"A.1,,B.2,q", "A.1,pw,B.2,q"},
      {"A.1,old,B.2,q,a.1,x,A.1,y", "A.1,pw,B.2,q,a.1,x"},
      {"A.1,old,A.1,pw", "A.1,pw"},
  };
  for (const StoreCase& c : cases) {
    if (c.value) {
      settings.writeString(kKey, c.value);
    } else {
      settings.reset();
    }
    passwords.store("A", 1, "pw");
    EXPECT_EQ(openedValue(), c.expected) << (c.value ? c.value : "<absent>");
    EXPECT_FALSE(openedValue().Contains("<clear:")) << rawValue();
    EXPECT_EQ(passwords.find("A", 1), "pw");
  }
}

TEST_F(SavedPasswordsTest, AClearPasswordIsUsedAndSealedByTheNextWrite) {
  settings.writeString(kKey, "HubOne.1,plain1,HubOne.2,plain2");
  EXPECT_EQ(passwords.find("HubOne", 1), "plain1");
  passwords.store("HubOne", 3, "new");
  EXPECT_FALSE(rawValue().Contains("plain"));
  EXPECT_EQ(openedValue(), "HubOne.1,plain1,HubOne.2,plain2,HubOne.3,new");
  EXPECT_EQ(passwords.find("HubOne", 2), "plain2");

  settings.writeString(kKey, "HubOne.1,plain1,HubOne.2,plain2");
  passwords.remove("HubOne", 1);
  EXPECT_FALSE(rawValue().Contains("plain"));
  EXPECT_EQ(openedValue(), "HubOne.2,plain2");
}

struct RemoveCase {
  const char* value;
  const char* hub;
  std::uint32_t address;
  const char* expected;  // the value with its passwords opened
};

TEST_F(SavedPasswordsTest, RemovalDropsTheFirstMatchingPair) {
  const RemoveCase cases[] = {
      {"A.1,p1,B.2,p2", "A", 1, "B.2,p2"},  // no leading comma is left
      {"A.1,p1,B.2,p2", "B", 2, "A.1,p1"},
      {"A.1,p1,B.2,p2,C.3,p3", "B", 2, "A.1,p1,C.3,p3"},
      {"A.1,p1,A.1,p2", "A", 1, "A.1,p2"},
      {"a.1,p1,A.1,p2", "A", 1, "a.1,p1"},  // "a" is another hub
      {"XA.1,p1,A.1,p2", "A", 1, "XA.1,p1"},
      {"myhub.5,p1,hub.5,p2", "hub", 5, "myhub.5,p1"},
      {"B.2,A.1,q,r,A.1,p", "A", 1, "B.2,A.1,q,r"},  // a password is never taken for a name
      {"B.2,,A.1,p", "A", 1, "B.2,"},
      {"A.1,", "A", 1, ""},        // a last name with no password after it
      {"A.1,p1,B.2", "A", 1, ""},  // only whole pairs are written back
  };
  for (const RemoveCase& c : cases) {
    settings.writeString(kKey, c.value);
    passwords.remove(c.hub, c.address);
    EXPECT_EQ(openedValue(), c.expected) << c.value;
  }
}

TEST_F(SavedPasswordsTest, RemovingAMissingEntryWritesNothing) {
  for (const char* value : {"A.10,clear", "XA.1,clear", "B.2,A.1", "B.2,A.1,q,r", "myA.1,x,"}) {
    settings.writeString(kKey, value);
    passwords.remove("A", 1);
    EXPECT_EQ(rawValue(), value);
  }
  settings.reset();
  passwords.remove("A", 1);
  EXPECT_EQ(rawValue(), "<absent>");
}

// A hub name may hold the characters that the value uses itself; written escaped, it leaves
// the other entries where they were.
TEST_F(SavedPasswordsTest, AHubNameWithACommaOrPercentSignKeepsThePairsInStep) {
  struct Case {
    const char* hub;
    const char* writtenName;
  };
  const Case cases[] = {
      {"Hub,One", "Hub%2COne.3"},
      {"50%", "50%25.3"},
      {"a%2C", "a%252C.3"},  // already looks escaped: the "%" is escaped again
      {",", "%2C.3"},
      {"plain", "plain.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hub);
    settings.writeString(kKey, "A.1,a,B.2,b");
    passwords.store(c.hub, 3, "pw");
    EXPECT_EQ(openedValue(), wxString("A.1,a,B.2,b,") + c.writtenName + ",pw");
    EXPECT_EQ(passwords.find(c.hub, 3), "pw");
    EXPECT_EQ(passwords.find("A", 1), "a");
    EXPECT_EQ(passwords.find("B", 2), "b");
    passwords.store(c.hub, 3, "changed");
    EXPECT_EQ(openedValue(), wxString("A.1,a,B.2,b,") + c.writtenName + ",changed");
    passwords.remove(c.hub, 3);
    EXPECT_EQ(openedValue(), "A.1,a,B.2,b");
  }
  // The written form is no other hub's name.
  passwords.store("Hub,One", 3, "comma");
  EXPECT_EQ(passwords.find("Hub%2COne", 3), "");
  EXPECT_EQ(passwords.find("Hub", 3), "");
}

mode_t modeOf(const wxString& path) {
  struct stat status {};
  return lstat(path.fn_str(), &status) == 0 ? status.st_mode : 0;
}

TEST_F(SavedPasswordsTest, TheKeyIsMadeOnceForItsOwnerOnlyAndSharedByLaterInstances) {
  const ScopedUmask permissive(0);
  passwords.store("HubOne", 1, "pw");
  const wxString keyPath = directory.file(PasswordProtector::kKeyFileName);
  EXPECT_EQ(modeOf(keyPath), S_IFREG | 0600u);
  struct stat status {};
  ASSERT_EQ(stat(keyPath.fn_str(), &status), 0);
  EXPECT_EQ(status.st_size, 32);
  const ino_t made = status.st_ino;
  const wxString keyBytes = TempDir::read(keyPath);

  ConfigStore reread(directory.file("rmxu.ini"));
  SavedDevicePasswords later(reread, directory.path());
  EXPECT_EQ(later.find("HubOne", 1), "pw");
  later.store("HubOne", 2, "pw2");
  ASSERT_EQ(stat(keyPath.fn_str(), &status), 0);
  EXPECT_EQ(status.st_ino, made);
  EXPECT_EQ(TempDir::read(keyPath), keyBytes);
  EXPECT_EQ(later.find("HubOne", 2), "pw2");
}

TEST(PasswordProtector, ProcessesMakingTheKeyAtOnceEndWithOneKey) {
  TempDir directory;
  constexpr int kMakers = 4;
  std::vector<std::optional<wxString>> sealed(kMakers);
  std::vector<std::thread> makers;
  for (int i = 0; i < kMakers; ++i) {
    makers.emplace_back([&, i] { sealed[i] = PasswordProtector(directory.path()).encrypt("pw"); });
  }
  for (std::thread& maker : makers) maker.join();
  const PasswordProtector protector(directory.path());
  for (const std::optional<wxString>& text : sealed) {
    ASSERT_TRUE(text);
    EXPECT_EQ(openedOrMarked(protector, *text), "pw");
  }
}

// Run through sudo with the settings in the caller's home, the key goes to the caller as the
// settings file does, so that their own later runs open what this one sealed; in a folder
// outside that home (here reached through a link of the home's) it stays as it is made. Run as
// root, user 0 standing in for the caller and a stranger's group showing who made the key.
TEST(PasswordProtector, ForASudoCallerTheKeyGoesToThemOnlyInTheirHome) {
  if (geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
  constexpr gid_t kStranger = 4242;
  const DirectoryInRootsHome inHome;
  ASSERT_FALSE(inHome.path().empty());
  const wxString home = wxString::FromUTF8(inHome.path().c_str());
  TempDir outside;
  ASSERT_TRUE(wxFileName::Mkdir(outside.file("settings")));
  ASSERT_EQ(symlink(outside.file("settings").fn_str(), (home + "/L").fn_str()), 0);
  const ScopedEnv sudoUser("SUDO_UID", "0");
  const ScopedEnv sudoGroup("SUDO_GID", "0");
  for (const auto& [folder, group] : {std::make_pair(home, gid_t{0}),
                                      std::make_pair(home + "/L/../settings", kStranger)}) {
    ASSERT_EQ(setegid(kStranger), 0);
    const std::optional<wxString> sealed = PasswordProtector(folder).encrypt("pw");
    ASSERT_EQ(setegid(0), 0);
    EXPECT_TRUE(sealed) << folder;
    struct stat status {};
    ASSERT_EQ(stat((folder + "/" + PasswordProtector::kKeyFileName).fn_str(), &status), 0);
    EXPECT_EQ(status.st_gid, group) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << folder;
  }
}

TEST(PasswordProtector, OnlyTheExactSealedTextOpens) {
  TempDir directory;
  const PasswordProtector protector(directory.path());
  const std::optional<wxString> sealed = protector.encrypt(wxString::FromUTF8("pässwörd"));
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(sealed->Contains(","));
  EXPECT_EQ(openedOrMarked(protector, *sealed), wxString::FromUTF8("pässwörd"));

  wxString tampered = *sealed;
  tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
  for (const wxString& text : {tampered, " " + *sealed, *sealed + "\n", sealed->Mid(4),
                               wxString("plain"), wxString("AAAA"), wxString()}) {
    EXPECT_EQ(protector.decrypt(text).outcome, OpeningOutcome::NotSealed) << text;
  }
}

// A value sealed under another key (the key file was lost and made again, or the settings
// file was copied to another machine) cannot be told from a clear password: its text is
// taken as the password, which the hub then refuses until the user saves the password again.
TEST_F(SavedPasswordsTest, AFieldSealedUnderAnotherKeyIsTakenAsClearText) {
  TempDir otherDirectory;
  const std::optional<wxString> foreign = PasswordProtector(otherDirectory.path()).encrypt("pw");
  ASSERT_TRUE(foreign);
  settings.writeString(kKey, "HubOne.1," + *foreign);
  EXPECT_EQ(passwords.find("HubOne", 1), *foreign);
}

// With a key file that is unusable from the start no password is kept at all, and what the
// value holds in clear is still read.
TEST(SavedPasswordsUnusableKey, NothingIsStoredAndTheReasonIsLogged) {
  for (const UnusableKey& unusable : kUnusableKeys) {
    SCOPED_TRACE(unusable.name);
    TempDir directory;
    ConfigStore settings(directory.file("rmxu.ini"));
    SavedDevicePasswords passwords(settings, directory.path());
    unusable.plant(directory.file(PasswordProtector::kKeyFileName));
    CapturingLog log;

    passwords.store("HubOne", 1, "hunter2");
    wxString value;
    EXPECT_FALSE(settings.readString(kKey, value));
    EXPECT_TRUE(log.contains(PasswordProtector::kKeyFileName));
    EXPECT_FALSE(log.contains("hunter2"));

    settings.writeString(kKey, "HubOne.1,clear,HubOne.2,other");
    EXPECT_EQ(passwords.find("HubOne", 1), "clear");
    // Forgetting still works; what is left stays as it was.
    passwords.remove("HubOne", 1);
    ASSERT_TRUE(settings.readString(kKey, value));
    EXPECT_EQ(value, "HubOne.2,other");
  }
}

// Whether a field was sealed can only be told with the key. When the key file is there but
// cannot be read, a sealed field's text is not sent as a password, and no write seals it a
// second time (which would lose the password for good): clear fields still work.
TEST_F(SavedPasswordsTest, AnUnreadableKeyLeavesSealedFieldsAsTheyWere) {
  passwords.store("A", 1, "pw-a");
  passwords.store("B", 2, "pw-b");
  const std::vector<wxString> sealed = split(rawValue());
  ASSERT_EQ(sealed.size(), 4u);
  const wxString before = rawValue() + ",C.3,plain";

  for (const UnusableKey& unusable : kUnusableKeys) {
    SCOPED_TRACE(unusable.name);
    settings.writeString(kKey, before);
    {
      const KeySetAside aside(keyPath(), unusable);
      CapturingLog log;
      EXPECT_EQ(passwords.find("A", 1), "");
      EXPECT_EQ(passwords.find("C", 3), "plain");
      EXPECT_EQ(PasswordProtector(directory.path()).decrypt(sealed[1]).outcome,
                OpeningOutcome::KeyUnavailable);

      passwords.store("A", 1, "changed");
      passwords.store("D", 4, "new");
      EXPECT_EQ(rawValue(), before);
      EXPECT_TRUE(log.contains("not saved"));

      passwords.remove("B", 2);
      EXPECT_EQ(rawValue(), sealed[0] + "," + sealed[1] + ",C.3,plain");

      EXPECT_TRUE(log.contains(PasswordProtector::kKeyFileName));
      for (const char* secret : {"pw-a", "pw-b", "changed", "new", "plain"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
      }
      EXPECT_FALSE(log.contains(sealed[1]));
    }
    EXPECT_EQ(passwords.find("A", 1), "pw-a");
  }
}

// With no key file nothing was ever sealed, so every field is a clear password, whatever it
// looks like; the first seal makes the key.
TEST(PasswordProtector, WithoutAKeyFileEveryFieldIsClear) {
  TempDir directory;
  TempDir otherDirectory;
  const std::optional<wxString> foreign = PasswordProtector(otherDirectory.path()).encrypt("pw");
  ASSERT_TRUE(foreign);
  const PasswordProtector protector(directory.path());
  EXPECT_EQ(protector.decrypt(*foreign).outcome, OpeningOutcome::NotSealed);
  EXPECT_FALSE(TempDir::exists(protector.keyFilePath()));
  ASSERT_TRUE(protector.encrypt("other"));
  EXPECT_EQ(protector.decrypt(*foreign).outcome, OpeningOutcome::NotSealed);
}

}  // namespace
