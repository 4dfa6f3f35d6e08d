// The settings file as the store reads and writes it: in the format the program has always
// written (checked against wxWidgets' own INI reader and writer both ways), with every key
// compared exactly, every character of a hub-given name surviving a restart, and the file
// whole at every moment: a reader never finds it missing and a killed writer leaves it whole.
// Whatever else stands in its place (a link, a named pipe, a device, a huge file) is read
// only where it is safe to, never waited on, and never written over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/convauto.h>
#include <wx/fileconf.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/ConfigKey.h"
#include "core/ConfigStore.h"
#include "core/IniDocument.h"
#include "testbed/support/TempDir.h"
#include "tests/support/PlacedInstead.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TinyFileSystem.h"

using namespace std::string_literals;

namespace {

struct Setting {
  const char* key;
  wxString value;
};

// Names and values with everything the format must escape or keep.
const std::vector<Setting>& awkwardSettings() {
  static const std::vector<Setting> settings = {
      {"/General/Language", "DE-DE"},
      {"/General/Empty", ""},
      {"/General/Blanks", "  leading and trailing  "},
      {"/General/Quotes", "\"quoted\" and \"more"},
      {"/General/Escapes", "back\\slash\ttab\nline\rreturn"},
      {"/General/Signs", "a=b;c#d[e]f"},
      {"/General/NonAscii", wxString::FromUTF8("Caf\xC3\xA9 \xE2\x82\xAC")},
      {"/Hubs/Lab hub.local|eth0", "Bench"},
      {"/Hubs/a=b;c#d[e]", "signs"},
      {"/Hubs/100%25 (x)!@*-_", "safe"},
      {"/Hubs/Caf\xC3\xA9", "cafe"},
      {"/AutoConnect/DEMO-0001.1", "1"},
      {"/Settings/ManualHubs", "10.0.0.1:18574,hub.example:1"},
      {"/Deep/Nested/Groups/Entry", "deep"},
      {"/Root", "at the top"},
  };
  return settings;
}

wxString keyOf(const Setting& setting) { return wxString::FromUTF8(setting.key); }

// The one-line-per-entry text as wxWidgets writes it.
void writeWithWx(const wxString& path, const std::vector<Setting>& settings) {
  wxFileConfig config(wxString(), wxString(), path, wxString(), wxCONFIG_USE_LOCAL_FILE,
                      wxConvAuto());
  config.SetExpandEnvVars(false);
  for (const Setting& setting : settings) ASSERT_TRUE(config.Write(keyOf(setting), setting.value));
  ASSERT_TRUE(config.Flush());
}

wxString readWithWx(const wxString& path, const wxString& key) {
  wxFileConfig config(wxString(), wxString(), path, wxString(), wxCONFIG_USE_LOCAL_FILE,
                      wxConvAuto());
  config.SetExpandEnvVars(false);
  wxString value = "<absent>";
  config.Read(key, &value);
  return value;
}

wxString readWithStore(const wxString& path, const wxString& key) {
  ConfigStore store(path);
  return store.readStringValue(key, "<absent>");
}

std::size_t lineCount(const wxString& text) { return text.Freq('\n'); }

}  // namespace

TEST(SettingsFile, FilesWrittenBeforeReadTheSame) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  writeWithWx(path, awkwardSettings());
  ConfigStore store(path);
  for (const Setting& setting : awkwardSettings()) {
    EXPECT_EQ(store.readStringValue(keyOf(setting), "<absent>"), setting.value) << setting.key;
  }
  long number = 0;
  TempDir::write(path, "[Transport]\nKeepAlivePeriod = 7  \nUnlockSize=12x\n; note\n#note\n");
  ConfigStore numbers(path);
  EXPECT_TRUE(numbers.readLong("/Transport/KeepAlivePeriod", number, 3));
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(numbers.readLong("/Transport/UnlockSize", number, 3));
  EXPECT_EQ(number, 3);
}

TEST(SettingsFile, WhatTheStoreWritesReadsTheSameInTheOldReader) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  {
    ConfigStore store(path);
    for (const Setting& setting : awkwardSettings()) {
      ASSERT_TRUE(store.writeString(keyOf(setting), setting.value)) << setting.key;
    }
  }
  for (const Setting& setting : awkwardSettings()) {
    EXPECT_EQ(readWithWx(path, keyOf(setting)), setting.value) << setting.key;
    EXPECT_EQ(readWithStore(path, keyOf(setting)), setting.value) << setting.key;
  }
}

// Two hubs whose serials differ only in letter case are two hubs: neither reads the other's
// rule, and both rules survive a restart.
TEST(SettingsFile, KeysAreComparedExactly) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  {
    ConfigStore store(path);
    ASSERT_TRUE(store.writeString("/AutoConnect/DEMO-0001.1", "1"));
    EXPECT_EQ(store.readStringValue("/AutoConnect/demo-0001.1", "<absent>"), "<absent>");
    EXPECT_EQ(store.readStringValue("/autoconnect/DEMO-0001.1", "<absent>"), "<absent>");
    ASSERT_TRUE(store.writeString("/AutoConnect/demo-0001.1", "0"));
    EXPECT_EQ(store.readStringValue("/AutoConnect/DEMO-0001.1", "<absent>"), "1");
  }
  EXPECT_EQ(readWithStore(path, "/AutoConnect/DEMO-0001.1"), "1");
  EXPECT_EQ(readWithStore(path, "/AutoConnect/demo-0001.1"), "0");
}

// Every character a hub may put into its serial stays inside its own key and reads back
// after a restart; a line break adds no entry of the hub's choosing.
TEST(SettingsFile, EveryCharacterOfAHubNameSurvivesARestart) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  for (unsigned code = 0; code <= 0xFF; ++code) {
    const wxString character(static_cast<wxUniChar>(code));
    for (const wxString& serial : {character, "A" + character + "B", " " + character + " "}) {
      SCOPED_TRACE(code);
      {
        ConfigStore store(path);
        store.reset();
        ASSERT_TRUE(store.writeString(hubLocalNameKey(serial), "name"));
      }
      const wxString text = TempDir::read(path);
      EXPECT_EQ(lineCount(text), 2u) << text;
      EXPECT_EQ(readWithStore(path, hubLocalNameKey(serial)), "name") << text;
    }
  }
  {
    ConfigStore store(path);
    store.reset();
    ASSERT_TRUE(store.writeString(hubLocalNameKey("X\nonClientBeforeBind.1=evil"), "name"));
  }
  EXPECT_EQ(readWithStore(path, "/Hubs/onClientBeforeBind.1"), "<absent>");
}

TEST(SettingsFile, AKeyNoLineCanHoldIsRefusedAndChangesNothing) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  ConfigStore store(path);
  ASSERT_TRUE(store.writeString("/General/Language", "EN-US"));
  const wxString before = TempDir::read(path);
  EXPECT_FALSE(store.writeString("/Hubs/a\nb", "x"));
  EXPECT_FALSE(store.writeBool("/General/\x01", true));
  EXPECT_FALSE(store.writeString("/", "x"));
  EXPECT_EQ(TempDir::read(path), before);
}

// The store's count of the file's size is the size of what it writes, after any change: the
// bound on that size is only as good as the count.
TEST(SettingsFile, TheCountedSizeIsTheSizeOfTheTextWritten) {
  IniDocument document = IniDocument::parse(
      "Top=1\r\n[General]\nLanguage=DE-DE\nLanguage=FR-FR\n[Deep/Nested]\n"
      "Name\\ with\\ blanks= \"quoted\"\r[Empty]\n");
  const auto written = [&] { return document.text().utf8_str().length(); };
  EXPECT_EQ(document.textBytes(), written());
  struct Change {
    const char* key;
    wxString value;
  };
  const Change changes[] = {
      {"/General/Language", "EN-US"},
      {"/General/Language", "a much longer value than before"},
      {"/General/Language", ""},
      {"/Empty/First", "its group's header comes with it"},
      {"/New/Group/Entry", wxString::FromUTF8("Caf\xC3\xA9 \xE2\x82\xAC")},
      {"/New/Group/Blanks", "  leading, so quoted"},
      {"/Hubs/a=b;c#d[e] f", "escapes\ttab\\ \"and\" more"},
      {"/Root", "at the top"},
      {"/Deep/Nested/Name with blanks", "changed"},
      {"/Deep/Nested/Name with blanks", "changed"},
  };
  for (const Change& change : changes) {
    const std::size_t predicted = document.textBytesAfterSetting({{change.key, change.value}});
    document.set(change.key, change.value);
    EXPECT_EQ(document.textBytes(), predicted) << change.key;
    EXPECT_EQ(document.textBytes(), written()) << change.key;
  }
  EXPECT_EQ(document.textBytesAfterSetting({{"/Hubs/a\nb", "x"}}), document.textBytes());
  for (const char* group : {"/New", "Deep", "/Absent"}) {
    document.removeGroup(group);
    EXPECT_EQ(document.textBytes(), written()) << group;
  }
  document.clear();
  EXPECT_EQ(document.textBytes(), 0u);
}

// A settings file the next start refuses to read as too large loses every setting: the client
// id, the language, the hubs and the saved passwords, and the writes that were taken as
// stored. A write that would make the file larger than a start reads is refused and changes
// nothing, neither the file nor what a later flush writes; one that makes the file exactly
// that large is stored and read back.
TEST(SettingsFile, AWriteThatWouldMakeTheFileTooLargeToReadIsRefusedAndChangesNothing) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  // Small, as a file of the whole bound makes a slow test.
  const std::size_t bound = 64 * 1024;
  TempDir::write(path, "[General]\nLanguage=DE-DE\n[Settings]\nClientId=client-1\n");
  // Every write replaces the file: the same file is the one no write reached.
  const auto identity = [&] {
    struct stat status {};
    EXPECT_EQ(stat(path.fn_str(), &status), 0);
    return std::make_pair(status.st_ino, static_cast<std::size_t>(status.st_size));
  };
  RecordingLog log;
  ConfigStore store(path, bound);
  const wxString note('n', 20000);
  int stored = 0;
  SettingsWrite refusal = SettingsWrite::stored();
  for (; stored < 10; ++stored) {
    refusal = store.writeString(wxString::Format("/Notes/Note%d", stored), note);
    if (!refusal) break;
  }
  EXPECT_EQ(stored, 3);
  const auto before = identity();
  EXPECT_EQ(refusal.reason(),
            wxString::Format("Cannot store the setting /Notes/Note3: the settings file would grow "
                             "to %zu bytes, more than the %zu bytes read at a start; the settings "
                             "are left as they were",
                             before.second + std::string("Note3=\n").size() + 20000, bound));
  EXPECT_TRUE(log.has(refusal.reason()));
  EXPECT_EQ(store.readStringValue("/Notes/Note3", "<absent>"), "<absent>");

  // Up to the bound exactly; then what, kept in memory, would reach the file with the next flush.
  const std::size_t fillLine = std::string("Fill=\n").size();
  ASSERT_TRUE(store.writeString("/Notes/Fill", wxString('f', bound - before.second - fillLine)));
  const auto full = identity();
  EXPECT_EQ(full.second, bound);
  EXPECT_FALSE(store.writeInt("/Notes/Count", 7, false));
  EXPECT_FALSE(store.writeBool("/General/AutoFind", false));
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(identity(), full);

  ConfigStore next(path, bound);
  EXPECT_EQ(next.readFailureNotice(), "");
  EXPECT_EQ(next.readStringValue("/Settings/ClientId", ""), "client-1");
  EXPECT_EQ(next.readStringValue("/General/Language", ""), "DE-DE");
  EXPECT_EQ(next.readStringValue("/Notes/Note2", ""), note);
  EXPECT_EQ(next.readStringValue("/Notes/Count", "<absent>"), "<absent>");
  EXPECT_EQ(next.readStringValue("/General/AutoFind", "<absent>"), "<absent>");
  // The bound is the reader's own: one byte less and the same file is refused unread.
  EXPECT_EQ(ConfigStore(path, bound - 1).readFailureNotice(),
            wxString::Format("Cannot read the settings file %s: it is larger than %zu bytes; "
                             "running on the default settings, and the file will not be written "
                             "over",
                             path, bound - 1));
}

namespace {

// Byte sequences that are not UTF-8, which wxWidgets' own decoder takes for characters
// (beyond U+10FFFF, surrogates) that UTF-8 cannot carry back out: such a text encodes to
// nothing, and a file written from it is empty.
const std::vector<std::pair<const char*, std::string>>& notUtf8() {
  static const std::vector<std::pair<const char*, std::string>> sequences = {
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"an F7 lead byte", "\xF7\xBF\xBF\xBF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"an overlong form", "\xC0\x80"},
  };
  return sequences;
}

void writeBytes(const wxString& path, const std::string& bytes) {
  std::ofstream(path.fn_str(), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// A line that is not UTF-8 (a hand edit, another tool) is one line in another encoding: the
// next write, however plain, keeps every other entry as it was, non-ASCII ones too, and the
// line itself reads the same before and after.
TEST(SettingsFile, ALineThatIsNotUtf8KeepsEveryOtherEntry) {
  for (const bool marked : {false, true}) {
    for (const auto& [name, bytes] : notUtf8()) {
      SCOPED_TRACE(testing::Message() << name << (marked ? ", after a UTF-8 mark" : ""));
      TempDir dir;
      const wxString path = dir.file("rmxu.ini");
      writeBytes(path, std::string(marked ? "\xEF\xBB\xBF" : "") +
                           "[General]\nLanguage=DE-DE\nNote=x" + bytes +
                           "y\nName=Caf\xC3\xA9\n[Settings]\nClientId=client-1\n");
      wxString note;
      {
        ConfigStore store(path);
        EXPECT_EQ(store.readFailureNotice(), "");
        ASSERT_TRUE(store.readString("/General/Note", note));
        EXPECT_TRUE(note.StartsWith("x") && note.EndsWith("y")) << note;
        EXPECT_TRUE(store.writeBool("/General/AutoFind", false));
      }
      ConfigStore next(path);
      EXPECT_EQ(next.readStringValue("/General/Language", ""), "DE-DE");
      EXPECT_EQ(next.readStringValue("/General/Name", ""), wxString::FromUTF8("Caf\xC3\xA9"));
      EXPECT_EQ(next.readStringValue("/Settings/ClientId", ""), "client-1");
      EXPECT_EQ(next.readStringValue("/General/AutoFind", ""), "0");
      EXPECT_EQ(next.readStringValue("/General/Note", ""), note);
    }
  }
}

// A key or value holding a code point that has no UTF-8 form is refused with its reason and
// changes nothing, neither the file nor memory; one such value among others refuses them all.
TEST(SettingsFile, ATextWithoutAUtf8FormIsRefusedAndChangesNothing) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  const std::string seed = "[General]\nLanguage=DE-DE\n[Settings]\nClientId=client-1\n";
  writeBytes(path, seed);
  RecordingLog log;
  ConfigStore store(path);
  // Code points past U+10FFFF and surrogates, as a lax decoder makes them.
  for (const wxUniChar character :
       {wxUniChar(0x110000), wxUniChar(0x1FFFFF), wxUniChar(0xD800), wxUniChar(0xDFFF)}) {
    SCOPED_TRACE(character.GetValue());
    const wxString bad = wxString("x") + character + "y";
    const SettingsWrite value = store.writeString("/General/Note", bad);
    EXPECT_EQ(value.reason(),
              "Cannot store the setting /General/Note: its value holds a character that has no "
              "UTF-8 form");
    EXPECT_TRUE(log.has(value.reason()));
    const SettingsWrite key = store.writeString("/Hubs/" + bad, "name");
    EXPECT_EQ(key.reason(),
              "Cannot store a setting whose key holds a character that has no UTF-8 form");
    EXPECT_FALSE(store.writeAll({{"/General/Language", "EN-US"},
                                 {"/AutoConnect/" + bad + ".1", "0"},
                                 {"/Settings/ClientId", "client-2"}}));
    EXPECT_FALSE(store.writeInt("/Transport/" + bad, 1, true));
    EXPECT_EQ(store.readStringValue("/General/Note", "<absent>"), "<absent>");
    EXPECT_EQ(store.readStringValue("/General/Language", ""), "DE-DE");
    EXPECT_EQ(store.readStringValue("/Settings/ClientId", ""), "client-1");
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(TempDir::read(path), seed);
  }
  // A plain write after them all reaches the file with every setting.
  ASSERT_TRUE(store.writeString("/General/Note", "plain"));
  ConfigStore next(path);
  EXPECT_EQ(next.readStringValue("/General/Note", ""), "plain");
  EXPECT_EQ(next.readStringValue("/General/Language", ""), "DE-DE");
  EXPECT_EQ(next.readStringValue("/Settings/ClientId", ""), "client-1");
}

// A file marked as UTF-16 or UTF-32 whose text does not decode (a lone surrogate, a value past
// U+10FFFF) holds settings the store cannot know: it is never written over.
TEST(SettingsFile, AMarkedFileThatDoesNotDecodeIsNeverWrittenOver) {
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"UTF-16 with a lone surrogate", "\xFF\xFEN\0=\0\x00\xD8\n\0"s},
      {"UTF-32 past U+10FFFF", "\xFF\xFE\0\0N\0\0\0=\0\0\0\0\0\x11\0\n\0\0\0"s},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    TempDir dir;
    const wxString path = dir.file("rmxu.ini");
    writeBytes(path, file.bytes);
    ConfigStore store(path);
    EXPECT_EQ(store.readFailureNotice(),
              wxString::Format("Cannot read the settings file %s: its text is not in the encoding "
                               "its byte-order mark names; running on the default settings, and "
                               "the file will not be written over",
                               path));
    EXPECT_FALSE(store.writeString("/General/Language", "EN-US"));
    std::ifstream in(path.fn_str(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file.bytes);
  }
}

// Several settings written together are stored all or none: with the file near its bound, a
// pair whose first fits but not both leaves both as they were, in memory and in the file.
TEST(SettingsFile, SettingsWrittenTogetherAreStoredAllOrNone) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  const std::string seed = "[General]\nLanguage=DE-DE\n";
  writeBytes(path, seed);
  const std::size_t first = std::string("[Transport]\nPeriod=99999\n").size();
  const std::size_t both = first + std::string("Timeout=99999\n").size();
  ConfigStore store(path, seed.size() + first);
  const SettingsWrite refused =
      store.writeAll({{"/Transport/Period", "99999"}, {"/Transport/Timeout", "99999"}});
  EXPECT_EQ(refused.reason(),
            wxString::Format("Cannot store the settings /Transport/Period, /Transport/Timeout: "
                             "the settings file would grow to %zu bytes, more than the %zu bytes "
                             "read at a start; the settings are left as they were",
                             seed.size() + both, seed.size() + first));
  EXPECT_EQ(store.readStringValue("/Transport/Period", "<absent>"), "<absent>");
  EXPECT_EQ(store.readStringValue("/Transport/Timeout", "<absent>"), "<absent>");
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(TempDir::read(path), seed);

  // A key given twice counts once, with its last value; then both reach the file at once.
  ASSERT_TRUE(store.writeAll({{"/Transport/Period", "99999"}, {"/Transport/Period", "1"}}));
  EXPECT_EQ(TempDir::read(path), seed + "[Transport]\nPeriod=1\n");
}

namespace {

// A place where the settings file's writes fail, and how it is mended.
struct FailingPlace {
  const char* what;
  // Lays the place out in the tiny file system; gives the settings file's path.
  std::function<wxString(TinyFileSystem&)> lay;
  // Makes writes fail once the store is open.
  std::function<void(TinyFileSystem&)> spoil;
  // Lets writes through again.
  std::function<void(TinyFileSystem&, ConfigStore&)> mend;
  // What each refusal says went wrong.
  const char* reason;
  // The store read the settings of the file at its start.
  bool seedRead;
  // An integer written without a flush waits in memory: the file could be written later.
  bool integerWaits;
};

const std::string kSeed = "[General]\nLanguage=DE-DE\n[AutoShare]\nHUB2=1\n";

wxString seeded(TinyFileSystem& place) {
  const wxString path = place.directory.file("rmxu.ini");
  TempDir::write(path, kSeed);
  return path;
}

}  // namespace

// A change the file does not take, whatever stops it, is refused and leaves the settings as
// they were: no read shows it, and no later write, nor the next start, finds it. An integer
// written without a flush before the failure keeps waiting, and reaches the file with the next
// write that does.
TEST(SettingsFile, AChangeThatDoesNotReachTheFileIsNeitherKeptNorWrittenLater) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "needs a private mount namespace";
  const FailingPlace places[] = {
      {"a full file system", seeded,
       [](TinyFileSystem& place) { place.fillUp(); },
       [](TinyFileSystem& place, ConfigStore&) { EXPECT_TRUE(place.makeRoom()); },
       "No space left on device", true, true},
      {"a read-only file system", seeded,
       [](TinyFileSystem& place) { EXPECT_TRUE(place.setReadOnly(true)); },
       [](TinyFileSystem& place, ConfigStore&) { EXPECT_TRUE(place.setReadOnly(false)); },
       "Read-only file system", true, true},
      {"a file named in a folder that is not there",
       [](TinyFileSystem& place) { return place.directory.file("gone/rmxu.ini"); },
       [](TinyFileSystem&) {},
       [](TinyFileSystem& place, ConfigStore&) {
         EXPECT_EQ(mkdir(place.directory.file("gone").fn_str(), 0700), 0);
       },
       "No such file or directory", false, true},
      // A UTF-16 text holding a lone surrogate; only a reset lets the file be written again.
      {"a file that could not be read at the start",
       [](TinyFileSystem& place) {
         const wxString path = place.directory.file("rmxu.ini");
         writeBytes(path, "\xFF\xFEN\0=\0\x00\xD8\n\0"s);
         return path;
       },
       [](TinyFileSystem&) {},
       [](TinyFileSystem&, ConfigStore& store) { EXPECT_TRUE(store.reset()); },
       "it could not be read", false, false},
  };
  for (const FailingPlace& place : places) {
    SCOPED_TRACE(place.what);
    TinyFileSystem fileSystem;
    ASSERT_TRUE(fileSystem.mounted) << "cannot mount a tmpfs";
    const wxString path = place.lay(fileSystem);
    RecordingLog log;
    ConfigStore store(path);
    EXPECT_EQ(static_cast<bool>(store.writeInt("/General/MainFrameWidth", 640, false)),
              place.integerWaits);
    place.spoil(fileSystem);

    const SettingsWrite refusals[] = {
        store.writeString("/Settings/ManualHubs", "127.0.0.1:40093"),
        store.writeBool("/General/AutoFind", false),
        store.writeInt("/Transport/KeepAlivePeriod", 9, true),
        store.writeAll({{"/Transport/KeepAliveTimeout", "99"}, {"/General/Language", "EN-US"}}),
    };
    for (const SettingsWrite& refusal : refusals) {
      EXPECT_FALSE(refusal);
      EXPECT_TRUE(refusal.reason().Contains(place.reason)) << refusal.reason();
      EXPECT_TRUE(log.has(refusal.reason())) << refusal.reason();
    }
    store.deleteGroups({"/AutoShare"});
    const auto asBefore = [&](ConfigStore& settings) {
      for (const char* key : {"/Settings/ManualHubs", "/General/AutoFind",
                              "/Transport/KeepAlivePeriod", "/Transport/KeepAliveTimeout"}) {
        EXPECT_EQ(settings.readStringValue(key, "<absent>"), "<absent>") << key;
      }
      EXPECT_EQ(settings.readStringValue("/General/Language", "<absent>"),
                place.seedRead ? "DE-DE" : "<absent>");
      EXPECT_EQ(settings.readStringValue("/AutoShare/HUB2", "<absent>"),
                place.seedRead ? "1" : "<absent>");
      EXPECT_EQ(settings.readIntValue("/General/MainFrameWidth", 0), place.integerWaits ? 640 : 0);
    };
    asBefore(store);

    place.mend(fileSystem, store);
    ASSERT_TRUE(store.writeString("/Settings/HiddenHubs", "10.1.1.1:5"));
    asBefore(store);
    ConfigStore next(path);
    asBefore(next);
    EXPECT_EQ(next.readStringValue("/Settings/HiddenHubs", ""), "10.1.1.1:5");
  }
}

// A write of what the file holds changes nothing there: on a full disk it is stored without
// writing, whatever kind of write it is, and the integers waiting keep waiting until a write
// reaches the file. A write that changes the file is refused as ever, also one of a value that
// only waits in memory so far.
TEST(SettingsFile, AWriteOfWhatTheFileHoldsIsStoredOnAFullDiskAndTheWaitingIntegersKeepWaiting) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "needs a private mount namespace";
  TinyFileSystem fileSystem;
  ASSERT_TRUE(fileSystem.mounted) << "cannot mount a tmpfs";
  const wxString path = fileSystem.directory.file("rmxu.ini");
  const wxString seed =
      "[General]\nLanguage=DE-DE\nAutoFind=0\n[Settings]\nClientId=client-1\n"
      "[Transport]\nKeepAlivePeriod=10\nKeepAliveTimeout=60\n[AutoShare]\nHUB2=1\n";
  TempDir::write(path, seed);
  RecordingLog log;
  ConfigStore store(path);
  // A new integer, one that differs from the file's, one that the file's value will replace,
  // and one in a group the file does not hold.
  ASSERT_TRUE(store.writeInt("/General/MainFrameWidth", 640, false));
  ASSERT_TRUE(store.writeInt("/Transport/KeepAlivePeriod", 20, false));
  ASSERT_TRUE(store.writeInt("/Transport/KeepAliveTimeout", 90, false));
  ASSERT_TRUE(store.writeInt("/Window/Left", 5, false));
  fileSystem.fillUp();

  struct Write {
    const char* what;
    std::function<bool(ConfigStore&)> write;
  };
  const Write unchanged[] = {
      {"a string", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeString("/Settings/ClientId", "client-1"));
       }},
      {"a boolean", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeBool("/General/AutoFind", false));
       }},
      {"an integer with a flush, over a waiting one", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeInt("/Transport/KeepAliveTimeout", 60, true));
       }},
      {"settings written together", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeAll(
             {{"/Settings/ClientId", "client-1"}, {"/General/Language", "DE-DE"}}));
       }},
      {"groups the file does not hold", [](ConfigStore& settings) {
         return settings.deleteGroups({"/AutoConnect", "/Window"});
       }},
  };
  for (const Write& write : unchanged) {
    SCOPED_TRACE(write.what);
    const std::size_t records = log.records.size();
    EXPECT_TRUE(write.write(store));
    EXPECT_EQ(log.records.size(), records);
  }
  const Write changed[] = {
      {"a string", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeString("/Settings/ClientId", "client-2"));
       }},
      {"a boolean the file does not hold", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeBool("/General/BonjourIPv6", false));
       }},
      {"the waiting integer with a flush", [](ConfigStore& settings) {
         return static_cast<bool>(settings.writeInt("/Transport/KeepAlivePeriod", 20, true));
       }},
      {"settings written together, one of them new", [](ConfigStore& settings) {
         return static_cast<bool>(
             settings.writeAll({{"/Settings/ClientId", "client-1"}, {"/General/Note", "x"}}));
       }},
      {"a group the file holds", [](ConfigStore& settings) {
         return settings.deleteGroups({"/AutoConnect", "/AutoShare"});
       }},
  };
  for (const Write& write : changed) {
    SCOPED_TRACE(write.what);
    log.records.clear();
    EXPECT_FALSE(write.write(store));
    EXPECT_TRUE(log.has("Cannot write the settings file " + path + ": "));
  }
  EXPECT_EQ(TempDir::read(path), seed);

  // Once there is room, the integers still waiting reach the file with the next flush: not the
  // one the file's value replaced, nor the one whose group went.
  ASSERT_TRUE(fileSystem.makeRoom());
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(TempDir::read(path),
            "[General]\nLanguage=DE-DE\nAutoFind=0\nMainFrameWidth=640\n"
            "[Settings]\nClientId=client-1\n[Transport]\nKeepAlivePeriod=20\n"
            "KeepAliveTimeout=60\n[AutoShare]\nHUB2=1\n");
}

// Settings cleared in memory while the file stays would come back at the next start, and the
// next write would take them out of the file: a reset that cannot delete the file keeps them.
TEST(SettingsFile, AResetThatCannotDeleteTheFileKeepsEverySetting) {
  if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "needs a private mount namespace";
  TinyFileSystem fileSystem;
  ASSERT_TRUE(fileSystem.mounted) << "cannot mount a tmpfs";
  const wxString path = seeded(fileSystem);
  RecordingLog log;
  ConfigStore store(path);
  ASSERT_TRUE(fileSystem.setReadOnly(true));
  const SettingsWrite refusal = store.reset();
  EXPECT_EQ(refusal.reason(), "Cannot delete the settings file " + path + ": Cannot remove " +
                                  path + ": Read-only file system; the settings are left as they were");
  EXPECT_TRUE(log.has(refusal.reason()));
  EXPECT_EQ(store.readStringValue("/General/Language", ""), "DE-DE");
  ASSERT_TRUE(fileSystem.setReadOnly(false));
  ASSERT_TRUE(store.writeString("/Settings/HiddenHubs", "10.1.1.1:5"));
  ConfigStore next(path);
  EXPECT_EQ(next.readStringValue("/General/Language", ""), "DE-DE");
  EXPECT_EQ(next.readStringValue("/AutoShare/HUB2", ""), "1");

  // Where the file's folder is not there, there is no file to keep: the reset clears what
  // waits in memory.
  ConfigStore nowhere(fileSystem.directory.file("gone/rmxu.ini"));
  ASSERT_TRUE(nowhere.writeInt("/General/MainFrameWidth", 640, false));
  EXPECT_TRUE(nowhere.reset());
  EXPECT_EQ(nowhere.readIntValue("/General/MainFrameWidth", 0), 0);
}

// A file that is there but cannot be read holds settings the store does not know: writing
// over it would lose them.
TEST(SettingsFile, AFileThatCannotBeReadIsNeverWrittenOver) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  ASSERT_EQ(mkdir(path.fn_str(), 0700), 0);
  ConfigStore store(path);
  EXPECT_FALSE(store.writeString("/General/Language", "EN-US"));
  EXPECT_EQ(store.readStringValue("/General/Language", "<absent>"), "<absent>");
  struct stat status {};
  ASSERT_EQ(lstat(path.fn_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST(SettingsFile, ResetRemovesTheFileAndTheNextWriteHoldsOnlyItsKey) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  ConfigStore store(path);
  ASSERT_TRUE(store.writeString("/General/Language", "EN-US"));
  store.reset();
  EXPECT_FALSE(TempDir::exists(path));
  ASSERT_TRUE(store.writeBool("/General/AutoFind", false));
  EXPECT_EQ(TempDir::read(path), "[General]\nAutoFind=0\n");
  struct stat status {};
  ASSERT_EQ(stat(path.fn_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// The old file stays whole until the new one takes its place in one step.
TEST(SettingsFile, AReaderNeverFindsTheFileMissingOrPartial) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  ConfigStore store(path);
  ASSERT_TRUE(store.writeString("/General/Marker", "kept"));
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::atomic<int> missing{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (writing) {
      if (!TempDir::exists(path)) {
        ++missing;
      } else if (!TempDir::read(path).Contains("Marker=kept\n")) {
        ++partial;
      }
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(store.writeString("/General/Counter", wxString::Format("%d", i)));
  }
  writing = false;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(partial.load(), 0);
}

// A writer killed at any moment leaves the old settings or the new ones, never none.
TEST(SettingsFile, AWriterKilledMidWriteLeavesTheSettingsWhole) {
  TempDir dir;
  const wxString path = dir.file("rmxu.ini");
  {
    ConfigStore store(path);
    ASSERT_TRUE(store.writeString("/Settings/ClientId", "client-1"));
  }
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      ConfigStore store(path);
      // Bounded, so that a parent that failed before its kill leaves no writer behind.
      for (int i = 0; i < 20000; ++i) {
        store.writeString("/General/Counter", wxString::Format("%d", i));
        if (i == 0) std::ignore = write(ready[1], "x", 1);
      }
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer did not start";
    close(ready[0]);
    // Somewhere inside a later write: the writer never stops of itself.
    usleep(static_cast<useconds_t>(500 + 700 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(readWithStore(path, "/Settings/ClientId"), "client-1") << "round " << round;
  }
}

// Run through sudo, the engine must not be led by the person's link to read a root-only file
// (a network profile holding its key), nor wait on a pipe, nor fill its memory from
// /dev/zero or a huge file; without sudo a person's own link still leads to their file. What
// is refused is treated as an unreadable file: no setting read, nothing written over it.
TEST(SettingsFile, WhatStandsInItsPlaceIsReadOnlyWhereThatIsSafe) {
  TempDir home;
  TempDir elsewhere;
  const wxString profile = elsewhere.file("profile.ini");
  TempDir::write(profile, "[wifi-security]\npsk=the-network-key\n");
  ASSERT_EQ(chmod(profile.fn_str(), 0600), 0);
  const std::string pipe = elsewhere.file("pipe").ToStdString();
  ASSERT_TRUE(makePipe(pipe));
  const wxString tooLarge =
      wxString::Format("it is larger than %zu bytes", ConfigStore::kLargestSettingsFile);
  const std::vector<PlacedInstead> cases = {
      {"a link to a root-only profile",
       [&](const wxString& path) { EXPECT_EQ(symlink(profile.fn_str(), path.fn_str()), 0); },
       "it is a symbolic link", ""},
      {"a named pipe", [](const wxString& path) { EXPECT_TRUE(makePipe(path.ToStdString())); },
       "it is not a regular file", "it is not a regular file"},
      {"a link to a named pipe",
       [&](const wxString& path) { EXPECT_EQ(symlink(pipe.c_str(), path.fn_str()), 0); },
       "it is a symbolic link", "it is not a regular file"},
      {"a link to /dev/zero",
       [](const wxString& path) { EXPECT_EQ(symlink("/dev/zero", path.fn_str()), 0); },
       "it is a symbolic link", "it is not a regular file"},
      {"a file larger than the bound",
       [](const wxString& path) {
         TempDir::write(path, "[wifi-security]\npsk=the-network-key\n");
         // Sparse: the size costs no disk.
         EXPECT_EQ(
             truncate(path.fn_str(), static_cast<off_t>(ConfigStore::kLargestSettingsFile + 1)), 0);
       },
       tooLarge, tooLarge},
  };
  const wxString path = home.file("rmxu.ini");
  readEachPlacement(cases, path, [&](const wxString& refused) {
    RecordingLog log;
    ConfigStore store(path);
    if (refused.empty()) {
      EXPECT_EQ(store.readStringValue("/wifi-security/psk", "<absent>"), "the-network-key");
      EXPECT_EQ(store.readFailureNotice(), "");
      return;
    }
    const wxString notice =
        "Cannot read the settings file " + path + ": " + refused +
        "; running on the default settings, and the file will not be written over";
    EXPECT_EQ(store.readFailureNotice(), notice);
    EXPECT_TRUE(log.has(notice));
    EXPECT_EQ(store.readStringValue("/wifi-security/psk", "<absent>"), "<absent>");
    EXPECT_FALSE(store.writeString("/General/Language", "EN-US"));
    EXPECT_EQ(store.readStringValue("/General/Language", "<absent>"), "<absent>");
  });
}
