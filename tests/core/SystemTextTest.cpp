/*
 * Checks how bytes from the system, such as environment variables, folder names and typed paths,
 * become wxString text under several LC_CTYPE locales. The strict functions must refuse bytes that
 * are not valid UTF-8, while the shown variants put U+FFFD in place of what cannot be read. A
 * table drives the plain conversions; the place tests then work on real folders with UTF-8 and
 * Latin-1 names and move the process into them. Locale and working folder belong to the whole
 * process, so the fixtures reset both after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filefn.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/SystemPlaces.h"
#include "core/SystemText.h"
#include "testbed/support/TempDir.h"
#include "tests/support/ScopedEnv.h"

namespace {

wxString systemTextFromUtf8(const char* bytes) { return wxString::FromUTF8(bytes); }

// Accepted rows hold the same string in text and shown; refused rows have no text, yet still name
// what is to be displayed.
struct LocaleCase {
  const char* locale;
  const char* bytes;
  std::optional<const char*> text;  // UTF-8 of the decoded text; none when refused
  const char* shown;                // UTF-8 of the shown text
};

// The bytes EF BF BD are U+FFFD, expected once for each unreadable byte: one for the lone FC, two
// for the cut-off E2 82, four for F4 90 80 80. That last sequence would be 0x110000, just above
// the Unicode limit of U+10FFFF, and ED A0 80 would be the surrogate U+D800.
const LocaleCase systemTextCases[] = {
    {"C", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "J\xC3\xBCrgen"},
    {"POSIX", "Hub B\xC3\xBCro.1001", "Hub B\xC3\xBCro.1001", "Hub B\xC3\xBCro.1001"},
    {"C", "", "", ""},
    {"C", "J\xFCrgen", std::nullopt, "J\xEF\xBF\xBDrgen"},
    {"C", "\xF4\x90\x80\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C", "ab\xE2\x82", std::nullopt, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C.UTF-8", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "J\xC3\xBCrgen"},
    // The C library's own UTF-8 decoder takes both of these.
    {"C.UTF-8", "\xF4\x90\x80\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"C.UTF-8", "x\xED\xA0\x80", std::nullopt, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class SystemText : public ::testing::Test {
 protected:
  // setlocale() acts on the whole process, so without this a later test would start in the last
  // locale used here.
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(SystemText, ReadsUtf8InThePlainLocalesAndRefusesWhatNoLocaleCanCarry) {
  for (const LocaleCase& row : systemTextCases) {
    SCOPED_TRACE(std::string(row.locale) + " " + row.bytes);
    // A missing locale leaves the former one in force, so the row is reported as failed and
    // skipped rather than checked under the wrong locale.
    if (!std::setlocale(LC_CTYPE, row.locale)) {
      ADD_FAILURE() << "the locale " << row.locale << " is missing";
      continue;
    }
    const std::optional<wxString> text = textFromSystem(row.bytes);
    // This must be an ASSERT: the comparison below dereferences row.text whenever text holds a
    // value.
    ASSERT_EQ(text.has_value(), row.text.has_value());
    if (text) {
      EXPECT_EQ(*text, systemTextFromUtf8(*row.text));
    }
    EXPECT_EQ(shownTextFromSystem(row.bytes), systemTextFromUtf8(row.shown));
  }
}

TEST_F(SystemText, ShowsAnEnvironmentVariableOnlyWhenItIsSet) {
  std::setlocale(LC_CTYPE, "C");
  // The four bytes before the @ are each replaced, while the @ itself must survive.
  setenv("RMXU_SYSTEM_TEXT_TEST", "\xF4\x90\x80\x80@", 1);
  EXPECT_EQ(shownEnvironmentText("RMXU_SYSTEM_TEXT_TEST"),
            systemTextFromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD@"));
  unsetenv("RMXU_SYSTEM_TEXT_TEST");
  // An unset variable gives no value at all, which differs from an empty text.
  EXPECT_EQ(shownEnvironmentText("RMXU_SYSTEM_TEXT_TEST"), std::nullopt);
}

// The folders of the place tests, by their bytes: "Jürgen" in UTF-8 and in Latin-1 (which is
// not UTF-8), each below a fresh folder.
class SystemPlaces : public SystemText {
 protected:
  // mkdir() creates one level at a time, so the UTF-8 folder comes before the two folders inside
  // it.
  void SetUp() override {
    for (const std::string& name :
         {utf8, latin1, utf8 + "/.config", utf8 + "/Dokumente-\xC3\xA4"}) {
      ASSERT_EQ(mkdir((base + "/" + name).c_str(), 0700), 0) << name;
    }
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time directory goes away. The base version must be called here to reset the locale.
  void TearDown() override {
    EXPECT_EQ(chdir(before.c_str()), 0);
    SystemText::TearDown();
  }
  // The folder of that name as the program shows it, U+FFFD for what cannot be read.
  wxString shown(const std::string& name) const { return shownTextFromSystem(base + "/" + name); }
  // A failed ASSERT returns from this helper only; the calling test records the failure but goes
  // on.
  void enter(const std::string& name) const { ASSERT_EQ(chdir((base + "/" + name).c_str()), 0); }
  // The user-dirs.dirs file of the configuration folder of that name.
  void writeUserDirs(const std::string& config, const std::string& line) const {
    std::ofstream(base + "/" + config + "/user-dirs.dirs") << "# the desktop's folders\n"
                                                           << line << "\n";
  }

  // Members are initialized in this order: base needs directory, and before notes the working
  // folder ahead of any enter().
  TempDir directory;
  const std::string base = directory.path().utf8_string();
  const std::string utf8 = "J\xC3\xBCrgen";
  const std::string latin1 = "J\xFCrgen";
  const std::string before = wxGetCwd().utf8_string();
};

TEST_F(SystemPlaces, TheHomeAndTheWorkingFolderAreReadAsTypedInEveryLocaleOrRefused) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    for (const std::string& name : {utf8, latin1}) {
      SCOPED_TRACE(std::string(locale) + " " + name);
      const ScopedEnv home("HOME", (base + "/" + name).c_str());
      enter(name);
      wxString homeProblem;
      wxString workingProblem;
      const std::optional<wxString> homeFound = homeFolder(homeProblem);
      const std::optional<wxString> working = workingFolder(workingProblem);
      // The same two folders must give the same results in all three locales: the UTF-8 name is
      // read, and the Latin-1 name is refused with a message that shows U+FFFD for its FC byte.
      if (name == utf8) {
        EXPECT_EQ(homeFound, shown(name));
        EXPECT_EQ(working, shown(name));
      } else {
        EXPECT_EQ(homeFound, std::nullopt);
        EXPECT_EQ(homeProblem, "HOME is not valid UTF-8 text: " + shown(name));
        EXPECT_EQ(working, std::nullopt);
        EXPECT_EQ(workingProblem, "the working folder is not valid UTF-8 text: " + shown(name));
      }
    }
  }
}

TEST_F(SystemPlaces, ATypedPathTakesTheHomeTheVariablesAndTheWorkingFolderAsTypedOrIsRefused) {
  // This folder is both the HOME and the working folder of many rows, so it is the expected start
  // of ~ paths and of relative ones.
  const wxString home = shown(utf8);
  const wxString place = shown(utf8 + "/Dokumente-\xC3\xA4");
  // The rows cover ~, the three ways to write a variable, and dot segments:
  // ${RMXU_PLACE}/x/../rmxu.ini becomes place/x/../rmxu.ini and then place/rmxu.ini. An unset
  // variable or unknown user stays as typed, below the working folder, and a backslash before the
  // $ keeps the name unexpanded and is itself dropped. A refused row has no expected path but a
  // reason naming the source of the bad bytes.
  const struct {
    const char* home;      // HOME, below the test's folder
    const char* variable;  // RMXU_PLACE, below the test's folder
    const char* working;   // the working folder, below the test's folder
    const char* typed;
    std::optional<wxString> expected;
    wxString whyNot;
  } cases[] = {
      {"J\xC3\xBCrgen", "", "J\xC3\xBCrgen", "~/rmxu.ini", home + "/rmxu.ini", ""},
      {"J\xC3\xBCrgen", "J\xC3\xBCrgen/Dokumente-\xC3\xA4", "J\xC3\xBCrgen", "$RMXU_PLACE/rmxu.ini",
       place + "/rmxu.ini", ""},
      {"", "J\xC3\xBCrgen/Dokumente-\xC3\xA4", "J\xC3\xBCrgen", "${RMXU_PLACE}/x/../rmxu.ini",
       place + "/rmxu.ini", ""},
      {"", "J\xC3\xBCrgen/Dokumente-\xC3\xA4", "J\xC3\xBCrgen", "$(RMXU_PLACE)/rmxu.ini",
       place + "/rmxu.ini", ""},
      {"", "", "J\xC3\xBCrgen", "$RMXU_UNSET/rmxu.ini", home + "/$RMXU_UNSET/rmxu.ini", ""},
      {"", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "\\$RMXU_PLACE/rmxu.ini",
       home + "/$RMXU_PLACE/rmxu.ini", ""},
      {"", "", "J\xC3\xBCrgen", "./logs/../rmxu.log", home + "/rmxu.log", ""},
      {"", "", "J\xC3\xBCrgen", "~no-such-user-of-rmxu/rmxu.ini",
       home + "/~no-such-user-of-rmxu/rmxu.ini", ""},
      {"J\xFCrgen", "", "J\xC3\xBCrgen", "~/rmxu.ini", std::nullopt,
       "HOME is not valid UTF-8 text: " + shown("J\xFCrgen")},
      {"", "J\xFCrgen", "J\xC3\xBCrgen", "$RMXU_PLACE/rmxu.ini", std::nullopt,
       "the environment variable RMXU_PLACE is not valid UTF-8 text: " + shown("J\xFCrgen")},
      {"", "", "J\xFCrgen", "rmxu.ini", std::nullopt,
       "the working folder is not valid UTF-8 text: " + shown("J\xFCrgen")},
      // An absolute path asks nothing of the working folder.
      {"J\xFCrgen", "", "J\xFCrgen", "/etc/./rmxu/rmxu.ini", wxString("/etc/rmxu/rmxu.ini"), ""},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.typed);
      // An empty home field makes HOME the test's own folder, not an unset variable.
      const ScopedEnv homeVariable("HOME", (base + "/" + c.home).c_str());
      // An empty field is passed as a null pointer; joined to base it would name the test's folder
      // instead.
      const ScopedEnv placeVariable("RMXU_PLACE",
                                    *c.variable ? (base + "/" + c.variable).c_str() : nullptr);
      const ScopedEnv unset("RMXU_UNSET", nullptr);
      enter(c.working);
      // Fresh for each row, so a reason left by a refused row cannot reach the next one.
      wxString whyNot;
      EXPECT_EQ(expandedPath(wxString::FromUTF8(c.typed), whyNot), c.expected);
      EXPECT_EQ(whyNot, c.whyNot);
    }
  }
}

TEST_F(SystemPlaces,
       TheDocumentsAndTemporaryFoldersAreReadAsTypedAndOneThatCannotBeReadIsPassedOver) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  const wxString home = shown(utf8);
  const ScopedEnv homeVariable("HOME", (base + "/" + utf8).c_str());
  const ScopedEnv configVariable("XDG_CONFIG_HOME", nullptr);
  const std::string config = utf8 + "/.config";
  const std::string documents = utf8 + "/Dokumente-\xC3\xA4";
  wxString whyNot;
  // No user-dirs.dirs file has been written yet, so the answer falls back to the home folder.
  EXPECT_EQ(documentsFolder(whyNot), home);
  writeUserDirs(config, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente-\xC3\xA4\"");
  EXPECT_EQ(documentsFolder(whyNot), shown(documents));
  {
    // One that cannot be read is passed over for ~/.config.
    const ScopedEnv unreadable("XDG_CONFIG_HOME", (base + "/" + latin1).c_str());
    EXPECT_EQ(documentsFolder(whyNot), shown(documents));
  }
  {
    // The two files now disagree: the one in ~/.config still names Dokumente-ä, while this one
    // names .config by its absolute path. The result shows that XDG_CONFIG_HOME decides.
    const ScopedEnv other("XDG_CONFIG_HOME", (base + "/" + documents).c_str());
    writeUserDirs(documents, "XDG_DOCUMENTS_DIR=\"" + base + "/" + config + "\"");
    EXPECT_EQ(documentsFolder(whyNot), shown(config));
  }
  // An entry for a folder that does not exist leads back to the home folder and is not an error,
  // so whyNot stays empty.
  writeUserDirs(config, "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"");
  EXPECT_EQ(documentsFolder(whyNot), home);
  EXPECT_EQ(whyNot, "");
  {
    // With HOME itself unreadable there is nothing to fall back to, so the call gives no folder
    // and a reason.
    const ScopedEnv unreadableHome("HOME", (base + "/" + latin1).c_str());
    EXPECT_EQ(documentsFolder(whyNot), std::nullopt);
    EXPECT_EQ(whyNot, "HOME is not valid UTF-8 text: " + shown(latin1));
  }

  // Both are cleared so that values from the surrounding environment cannot decide the results
  // below.
  const ScopedEnv tmp("TMP", nullptr);
  const ScopedEnv temp("TEMP", nullptr);
  {
    // The trailing slashes must be gone from the result, since home has none.
    const ScopedEnv tmpdir("TMPDIR", (base + "/" + utf8 + "//").c_str());
    EXPECT_EQ(temporaryFolder(), home);
  }
  {
    const ScopedEnv tmpdir("TMPDIR", (base + "/" + latin1).c_str());
    // TMPDIR is unreadable here, so the search has to move on to TMP instead of failing.
    const ScopedEnv tmpVariable("TMP", (base + "/" + utf8).c_str());
    EXPECT_EQ(temporaryFolder(), home);
  }
  const ScopedEnv tmpdir("TMPDIR", nullptr);
  EXPECT_EQ(temporaryFolder(), "/tmp");
}

}  // namespace
