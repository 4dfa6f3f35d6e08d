#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <wx/filename.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/ProductVersion.h"
#include "core/TextHelpers.h"
#include "core/Utf8Text.h"
#include "testbed/support/TempDir.h"
#include "tests/support/JsonObject.h"
#include "tests/support/PipeWaitGuard.h"
#include "tests/support/ReportLabels.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TextsWithoutUtf8Form.h"

using namespace std::string_literals;

namespace {

bool isJsonDocument(const wxString& text) { return readJsonObject(text).has_value(); }

}  // namespace

TEST(TextHelpers, JsonCheckerItselfAcceptsOnlyObjectsOfStrings) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"{}\n", true},
      {L"{\"a\": \"b\\u001B\\/\",\n\"c\": {\"d\": \"e\"}}", true},
      {L"{\"a\": \"b\",}", false},
      {L"{\"a\": \"b\"}}", false},
      {L"{\"a\": {\"b\": \"c\"}", false},
      {L"{\"a\": \"\\x\"}", false},
      {L"{\"a\": \"tab\there\"}", false},
      {L"{\"a\": 1}", false},
      {L"{\"a\": \"b\", \"a\": {}}", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isJsonDocument(text), valid) << text;
  const std::optional<JsonObject> read =
      readJsonObject(L"{\"a\\/\\\"\": {\"b\": \"\\u00E9\\t\"}, \"c\": {}}");
  ASSERT_TRUE(read.has_value());
  const std::vector<NestedObject> nested = nestedObjects(*read);
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].path, "a/\"");
  ASSERT_EQ(nested[0].object->members.size(), 1u);
  EXPECT_EQ(nested[0].object->members[0].key, "b");
  EXPECT_EQ(nested[0].object->members[0].text, wxString(L"\u00E9\t"));
  EXPECT_EQ(nested[1].path, "c");
}

TEST(TextHelpers, ReadTextFileDecodesByMarkThenUtf8ThenLatin1) {
  const struct {
    std::string bytes;
    const wchar_t* text;
  } cases[] = {
      {"", L""},
      {"plain\nlines\n", L"plain\nlines\n"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"caf\xE9", L"caf\u00E9"},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       L"caf\u00E9"},
      {"\xFF\xFE"
       "c\0\xE9\0"s,
       L"c\u00E9"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, L"\U0001F600"},
      {"\xFE\xFF\0c\0\xE9"s, L"c\u00E9"},
      {"\xFF\xFE\0\0c\0\0\0\xE9\0\0\0"s, L"c\u00E9"},
      {"\0\0\xFE\xFF\0\0\0c\0\0\0\xE9"s, L"c\u00E9"},
      // Not UTF-8, though a lax decoder reads them as code points beyond U+10FFFF or surrogates.
      {"x\xF4\x90\x80\x80y", L"x\u00F4\u0090\u0080\u0080y"},
      {"\xED\xA0\x80", L"\u00ED\u00A0\u0080"},
      {"\xC0\x80", L"\u00C0\u0080"},
      // Marked texts whose code points are no Unicode characters do not decode.
      {"\xFF\xFE\0\0\0\0\x11\0"s, L""},
      {"\xFF\xFE\x00\xD8"s, L""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const wxString path = dir.file("text");
    std::ofstream(path.utf8_string(), std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(readTextFile(path), c.text) << c.bytes;
  }
  EXPECT_EQ(readTextFile(dir.file("missing")), "");
  EXPECT_EQ(readTextFile(dir.path()), "");
}

TEST(TextHelpers, CutBytesLoseOnlyTheirSplitLastCharacter) {
  const struct {
    std::string bytes;
    const wchar_t* cut;
    const wchar_t* whole;
  } cases[] = {
      {"caf\xC3\xA9", L"caf\u00E9", L"caf\u00E9"},
      {"caf\xC3\xA9\xC3", L"caf\u00E9", L"caf\u00C3\u00A9\u00C3"},
      {"\xE2\x82\xAC\xE2\x82", L"\u20AC", L"\u00E2\u0082\u00AC\u00E2\u0082"},
      {"a\xF0\x9F\x98", L"a", L"a\u00F0\u009F\u0098"},
      {"a\xF0\x9F\x98\x80", L"a\U0001F600", L"a\U0001F600"},
      {"\xC3", L"", L"\u00C3"},
      // Not UTF-8 at all: still ISO-8859-1, less what looked like a split character.
      {"\xE9t\xE9", L"\u00E9t", L"\u00E9t\u00E9"},
      // A stray continuation byte is not a split character: nothing is dropped.
      {"a\xA9", L"a\u00A9", L"a\u00A9"},
      {"\xEF\xBB\xBF"
       "caf\xC3",
       L"caf", L""},
      // Only UTF-8 loses bytes: the last byte of this UTF-16 text looks like a lead byte.
      {"\xFE\xFF\0c\0\xE9"s, L"c\u00E9", L"c\u00E9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textFromCutBytes(c.bytes), c.cut) << c.bytes;
    EXPECT_EQ(textFromBytes(c.bytes), c.whole) << c.bytes;
  }

  // A file's tail is cut at its start by the line and at its end by the character.
  TempDir dir;
  const wxString path = dir.file("log");
  std::ofstream(path.utf8_string(), std::ios::binary) << "first line\nsecond caf\xC3\xA9\ncaf\xC3";
  EXPECT_EQ(readTextFileTail(path, 20), L"second caf\u00E9\ncaf");
  // A cut that falls exactly on a line start keeps that line whole.
  std::ofstream(path.utf8_string(), std::ios::binary | std::ios::trunc) << "first line\nsecond\n";
  EXPECT_EQ(readTextFileTail(path, 7), L"second\n");
  EXPECT_EQ(readTextFileTail(path, 6), L"");
}

// Files read in the home of the person a sudo process works for: a link in place of the file
// or of its folder is not followed, and a named pipe is not waited on.
TEST(TextHelpers, ReadingAFileFollowsNoLinkAndWaitsOnNoPipe) {
  TempDir dir;
  const wxString secret = dir.file("secret");
  TempDir::write(secret, "root's secret");
  ASSERT_TRUE(wxFileName::Mkdir(dir.file("folder")));
  TempDir::write(dir.file("folder/file"), "in the folder");
  ASSERT_EQ(symlink(secret.fn_str(), dir.file("link").fn_str()), 0);
  ASSERT_EQ(symlink(dir.file("folder").fn_str(), dir.file("linked-folder").fn_str()), 0);
  ASSERT_TRUE(makePipe(dir.file("pipe").ToStdString()));
  for (const char* name : {"link", "linked-folder/file", "pipe"}) {
    wxString whole = "not read";
    wxString tail = "not read";
    EXPECT_TRUE(finishesWithoutWaitingOnPipe(dir.file("pipe").ToStdString(), [&] {
      whole = readTextFile(dir.file(name));
      tail = readTextFileTail(dir.file(name), 100);
    })) << name;
    EXPECT_EQ(whole, "") << name;
    EXPECT_EQ(tail, "") << name;
  }
  EXPECT_EQ(readTextFile(dir.file("folder/file")), "in the folder");
  EXPECT_EQ(readTextFileTail(dir.file("folder/file"), 100), "in the folder");
}

TEST(TextHelpers, AddressToPortOnHub) {
  const std::pair<std::uint32_t, unsigned> cases[] = {
      {12345678, 34}, {9999, 99}, {10000, 0}, {7, 7}, {4294967295u, 94}, {0, 0},
  };
  for (const auto& [address, port] : cases) EXPECT_EQ(addressToPortOnHub(address), port) << address;
}

TEST(TextHelpers, SanitizeIdentifier) {
  const wxString eighty = wxString('a', 79) + "/";
  const struct {
    wxString text;
    int maxLength;
    wxString sanitized;
  } cases[] = {
      {"ab/../c d", 80, "ab0..0c0d"},
      {"Hub-1.a_Z", 80, "Hub-1.a0Z"},
      {L"caf\u00E9", 80, "caf0"},
      {"", 80, ""},
      {wxString('a', 81), 80, ""},
      {eighty, 80, wxString('a', 79) + "0"},
      {"a", -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeIdentifier(c.text, c.maxLength), c.sanitized) << c.text;
  }
}

TEST(TextHelpers, JsonEscape) {
  const std::pair<wxString, wxString> cases[] = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b/c", "a\\\\b\\/c"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {wxString("\0\x01\x1B\x1F", 4), "\\u0000\\u0001\\u001B\\u001F"},
      {L" ~\u00E9\u4E2D", L" ~\u00E9\u4E2D"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(jsonEscape(text), escaped) << text;
  // A document holding such a character would be written empty.
  for (const TextWithoutUtf8Form& c : textsWithoutUtf8Form()) {
    EXPECT_EQ(jsonEscape(c.text), wxString::FromUTF8(kReplacedUtf8)) << c.what;
    const std::optional<std::string> json =
        utf8FromText(listToJson(" " + c.text + " (h:1)\n  NAME: " + c.text + "\n"));
    ASSERT_TRUE(json.has_value()) << c.what;
    EXPECT_EQ(*json, std::string("{\n\"") + kReplacedUtf8 + "\": {\"NAME\": \"" + kReplacedUtf8 +
                         "\"}}\n");
  }
}

TEST(TextHelpers, JsonPairs) {
  EXPECT_EQ(jsonPairs("NAME", "hub", true), ",\"NAME\": \"hub\"");
  EXPECT_EQ(jsonPairs("NAME", "hub", false), "\"NAME\": \"hub\"");
  EXPECT_EQ(jsonPairs("A\"B", "c/d", false), "\"A\\\"B\": \"c\\/d\"");
}

TEST(TextHelpers, ParseHostPort) {
  const struct {
    const char* text;
    const char* host;
    std::int32_t port;
  } cases[] = {
      {"hub1:18575", "hub1", 18575},
      {"hub1", "hub1", 18574},
      {"  hub1:18575 \t", "hub1", 18575},
      {"[fe80::1]:18575", "[fe80::1]", 18575},
      {"[fe80::1]", "[fe80::1]", 18574},
      {"fe80::1", "fe80::1", 18574},
      {"hub1:", "hub1", 0},
      {"hub1:abc", "hub1", 0},
      {"hub1:-5x", "hub1", -5},
      {"10.0.0.5:99999", "10.0.0.5", 99999},
      {"", "", 18574},
  };
  for (const auto& c : cases) {
    wxString host = "stale";
    std::int32_t port = -1;
    parseHostPort(c.text, host, port, 18574);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(TextHelpers, IndentLines) {
  const struct {
    const char* text;
    int count;
    const char* indented;
  } cases[] = {
      {"a\n\n  b", 2, "  a\n  b\n"},
      {"\tNAME: x  \n", 0, "NAME: x  \n"},
      {"a\nb\n", -3, "a\nb\n"},
      {"", 6, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(indentLines(c.text, c.count), c.indented) << c.text;
}

TEST(TextHelpers, ToInt) {
  const std::pair<const char*, int> cases[] = {
      {"42abc", 42},
      {"abc", 0},
      {" -7", -7},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(toInt(text), value) << text;
}

TEST(TextHelpers, WholeUnsignedNumbers) {
  constexpr std::uint64_t kMax64 = UINT64_MAX;
  const struct {
    const char* text;
    std::optional<std::uint64_t> as64;
    std::optional<std::uint32_t> as32;
  } cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", kMax64, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      // Read as strtoull reads them: a minus wraps, a plus and leading blanks pass.
      {"-1", kMax64, std::nullopt},
      {"-0", 0, 0},
      {"+5", 5, 5},
      {" \t5", 5, 5},
      {"5 ", std::nullopt, std::nullopt},
      {"5\n", std::nullopt, std::nullopt},
      {"5a", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toWholeUnsigned64(c.text), c.as64) << "'" << c.text << "'";
    EXPECT_EQ(toWholeUnsigned32(c.text), c.as32) << "'" << c.text << "'";
  }
}

// "SHOW LOG" answers at most 1 MiB: a longer log keeps its newest whole lines, after a first
// line that says how much was left out, both within the limit.
TEST(TextHelpers, NewestLinesKeepWholeLinesAndSayWhatWasLeftOut) {
  wxString numbered;  // 1000 lines of 9 bytes
  for (int line = 0; line < 1000; ++line) numbered += wxString::Format("line %03d\n", line);
  wxString umlauts;  // 1000 lines of 3 bytes
  for (int line = 0; line < 1000; ++line) umlauts += wxString::FromUTF8("\xc3\xbc\n");
  const wxString umlaut = wxString::FromUTF8("\xc3\xbc\n");
  // The notice for the longest number these texts can give: 38 bytes.
  const std::size_t notice = olderLinesNotice(9000).length();
  ASSERT_EQ(notice, 38u);
  const auto lastLines = [&](int count) { return numbered.Right(9 * static_cast<std::size_t>(count)); };
  const struct {
    wxString text;
    std::size_t maxBytes;
    wxString newest;
  } cases[] = {
      {"", 4, ""},
      {"abc", 3, "abc"},
      {"aa\nbb\ncc\n", 9, "aa\nbb\ncc\n"},
      {numbered, 9000, numbered},
      // Room for ten lines after the notice, the cut on a line start.
      {numbered, notice + 90, "[8910 bytes of older lines not shown]\n" + lastLines(10)},
      // The cut inside a line: that line goes whole.
      {numbered, notice + 98, "[8910 bytes of older lines not shown]\n" + lastLines(10)},
      {numbered, notice + 99, "[8901 bytes of older lines not shown]\n" + lastLines(11)},
      {numbered, notice + 1, "[9000 bytes of older lines not shown]\n"},
      // Not even the notice fits.
      {numbered, notice, ""},
      {umlauts, notice + 6, "[2994 bytes of older lines not shown]\n" + umlaut + umlaut},
      {umlauts, notice + 5, "[2997 bytes of older lines not shown]\n" + umlaut},
  };
  for (const auto& c : cases) {
    const wxString newest = newestLines(c.text, c.maxBytes);
    EXPECT_EQ(newest, c.newest) << c.text.Left(20) << " within " << c.maxBytes;
    EXPECT_LE(newest.utf8_str().length(), c.maxBytes);
  }
}

TEST(TextHelpers, UserAtHostAndSystemDescription) {
  char host[80] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  {
    const ScopedEnv user("USER", "tester");
    EXPECT_EQ(userAtHost(), wxString("tester@") + host);
  }
  {
    const ScopedEnv user("USER", nullptr);
    EXPECT_EQ(userAtHost(), wxString("@") + host);
  }

  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  const wxString description = getSystemDescription();
  const wxString firstTwo = wxString::Format("Os: %s %s %s\r\nUser: %s\r\n", system.sysname,
                                             system.release, system.machine, userAtHost());
  ASSERT_TRUE(description.StartsWith(firstTwo)) << description;
  EXPECT_TRUE(std::regex_match(description.Mid(firstTwo.length()).ToStdString(),
                               std::regex(R"(Remoxa Manager 3\.1\.39\.4 \(Compiled: )"
                                          R"([A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d\)\r\n)")))
      << description;
}

namespace {

// A detailed listing: every item's line, its report and an empty line.
const char* const listingBody =
    " Hub1 (10.0.0.5:18574)\n"
    "  NAME: Hub1\n"
    "\n"
    "    Hub1.1 (Group 1) \n"
    "      ADDRESS: Hub1.1\n"
    "\n"
    "        Dev (Hub1.101) \n"
    "          ADDRESS: Hub1.101\n"
    "          VENDOR: Acme\n"
    "\n"
    " Hub2 (10.0.0.9:18574)\n"
    "  NAME: Hub2\n"
    "\n";

const char* const listingJson =
    "{\n"
    "\"Hub1\": {\"NAME\": \"Hub1\",\"Hub1.1\": {\"ADDRESS\": \"Hub1.1\",\"Dev\": "
    "{\"ADDRESS\": \"Hub1.101\",\"VENDOR\": \"Acme\"}}},\n"
    "\"Hub2\": {\"NAME\": \"Hub2\"}}\n";

const char* const listingHeader =
    "*Remoxa Manager version 3.1.39.4 Client ID: lab-7\n"
    "Below are the available devices:\n\n";

const char* const listingFooter =
    "\n* means Autoconnect enabled, + means Autoconnect inherited\n"
    "Autofind: enabled   Use All Hub Addresses: disabled\n"
    "Autoconnect All: enabled\n";

// A plain hub, then one whose name is the text the LIST answer's first line begins with.
const char* const kHeaderNamedHubs =
    " Plain Hub (10.0.0.5:18574)\n"
    "  NAME: Plain Hub\n"
    "\n"
    " Remoxa Manager version 3.1.39.4 Client ID: x (10.0.0.6:18574)\n"
    "  NAME: Remoxa Manager version 3.1.39.4 Client ID: x\n"
    "\n"
    "    (Remoxa Manager version 3.1.39.4 Client ID: x.1) \n"
    "      ADDRESS: Remoxa Manager version 3.1.39.4 Client ID: x.1\n"
    "\n"
    "        Store (Remoxa Manager version 3.1.39.4 Client ID: x.1001) \n"
    "          ADDRESS: Remoxa Manager version 3.1.39.4 Client ID: x.1001\n";

const char* const kHeaderNamedHubsJson =
    "{\n\"Plain Hub\": {\"NAME\": \"Plain Hub\"},\n"
    "\"Remoxa Manager version 3.1.39.4 Client ID: x\": {\"NAME\": \"Remoxa Manager version "
    "3.1.39.4 Client ID: x\",\"\": {\"ADDRESS\": \"Remoxa Manager version 3.1.39.4 Client ID: "
    "x.1\",\"Store\": {\"ADDRESS\": \"Remoxa Manager version 3.1.39.4 Client ID: x.1001\"}}}}\n";

}  // namespace

TEST(TextHelpers, ListToJson) {
  const struct {
    wxString listing;
    wxString json;
  } cases[] = {
      {listingBody, listingJson},
      {"", "{}\n"},
      {wxString(listingHeader) + listingFooter, "{}\n"},
      {" Remoxa Manager version 3.1.39.4 Client ID: \nAutoconnect All: disabled\n", "{}\n"},
      {wxString(listingHeader) + listingBody + listingFooter, listingJson},
      // Lines of nothing but blanks, at every depth, change nothing.
      {" Hub1 (10.0.0.5:18574)\n \n  NAME: Hub1\n            \n    Hub1.1 (Group 1)\n"
       "      ADDRESS: Hub1.1\n        Dev (Hub1.101)\n          ADDRESS: Hub1.101\n"
       "  \t\n          VENDOR: Acme\n Hub2 (10.0.0.9:18574)\n  NAME: Hub2\n",
       listingJson},
      // The autoconnect marker stands for a blank and stays out of the key.
      {"*Hub1 (10.0.0.5:18574)\n  NAME: Hub1\n+   Hub1.1 (Group 1)\n      ADDRESS: Hub1.1\n"
       "+       Dev (Hub1.101)\n          ADDRESS: Hub1.101\n          VENDOR: Acme\n"
       "+Hub2 (10.0.0.9:18574)\n  NAME: Hub2\n",
       listingJson},
      // Hubs whose names only begin like the frame lines are kept.
      {" Auto lab (10.0.0.7:18574)\n  NAME: Auto lab\n Below stairs (10.0.0.8:18574)\n"
       "  NAME: Below stairs\n Remoxa Manager east (10.0.0.9:18574)\n  NAME: x\n",
       "{\n\"Auto lab\": {\"NAME\": \"Auto lab\"},\n\"Below stairs\": {\"NAME\": \"Below stairs\"},"
       "\n\"Remoxa Manager east\": {\"NAME\": \"x\"}}\n"},
      // A hub named as the LIST answer's first line begins keeps its items, framed or not.
      {kHeaderNamedHubs, kHeaderNamedHubsJson},
      {wxString(listingHeader) + kHeaderNamedHubs + listingFooter, kHeaderNamedHubsJson},
      // The header is left out by its form alone: a client id that ends like a hub's address
      // gives it one, and an object of its own; the hubs keep theirs.
      {wxString("*Remoxa Manager version 3.1.39.4 Client ID: desk (10.0.0.1:80)\n"
                "Below are the available devices:\n\n") +
           kHeaderNamedHubs + listingFooter,
       wxString("{\n\"Remoxa Manager version 3.1.39.4 Client ID: desk\": {},\n") +
           (kHeaderNamedHubsJson + 2)},
      // One key for each item: one its object holds already is numbered, a label's too; and
      // no line is too short to count, as a hub's without a name is not.
      {" Hub (h:1)\n  NAME: Hub\n    (A.1) \n      ADDRESS: A.1\n        Dev (A.101)\n"
       "          ADDRESS: A.101\n        Dev (A.102)\n          ADDRESS: A.102\n"
       "        Dev #2 (A.103)\n          ADDRESS: A.103\n    NAME (A.2) \n      ADDRESS: A.2\n"
       " Hub (h:2)\n  NAME: Hub\n",
       "{\n\"Hub\": {\"NAME\": \"Hub\",\"\": {\"ADDRESS\": \"A.1\","
       "\"Dev\": {\"ADDRESS\": \"A.101\"},\"Dev #2\": {\"ADDRESS\": \"A.102\"},"
       "\"Dev #2 #2\": {\"ADDRESS\": \"A.103\"}},"
       "\"NAME #2\": {\"ADDRESS\": \"A.2\"}},\n\"Hub #2\": {\"NAME\": \"Hub\"}}\n"},
      {" (h:1)\n  NAME: \n  LOCALNAME: Desk\n (h:2)\n  NAME: \n",
       "{\n\"\": {\"NAME\": \"\",\"LOCALNAME\": \"Desk\"},\n\"#2\": {\"NAME\": \"\"}}\n"},
      {" A \"quoted\" hub (h:1)\n  NAME: a/b\\c\n  STATE: time: 10:00\n",
       "{\n\"A \\\"quoted\\\" hub\": {\"NAME\": \"a\\/b\\\\c\",\"STATE\": \"time: 10:00\"}}\n"},
  };
  for (const auto& c : cases) {
    const wxString json = listToJson(c.listing);
    EXPECT_EQ(json, c.json) << c.listing;
    EXPECT_TRUE(isJsonDocument(json)) << json;
  }
}

namespace {

// A detailed listing whose hub names, group nicknames, products, device nicknames and local
// names begin with a report's label ("@" stands for it), with nameless hubs and groups as
// their lines show them: a blank where the name would start.
const char* const kLabelledListing =
    "*@: Hub \"@: Desk\" (h:1)\n"
    "  NAME: @: Hub\n"
    "  LOCALNAME: @: Desk\n"
    "  STATE: Active\n"
    "\n"
    "+   @: Yard \"@: Bench\" (@: Hub.1) \n"
    "      ADDRESS: @: Hub.1\n"
    "      NAME: @: Yard\n"
    "\n"
    "+       @: Evil (@: Hub.7) \n"
    "          ADDRESS: @: Hub.7\n"
    "          PRODUCT: @: Evil\n"
    "\n"
    "+       @: Nick \"@: Mine\" (@: Hub.8) (In-use by you)\n"
    "          NAME: @: Nick\n"
    "          IN USE BY: YOU\n"
    "\n"
    "  \"@: Desk\" (h:2)\n"
    "  NAME: \n"
    "  LOCALNAME: @: Desk\n"
    "\n"
    "     \"@: Bench\" (8589934593) \n"
    "      LOCALNAME: @: Bench\n"
    "\n"
    "        @: Evil (8589934599) \n"
    "          PRODUCT: @: Evil\n"
    "\n"
    "*    (8589934594) \n"
    "      GROUP: 2\n"
    "\n"
    "  (h:3)\n"
    "  NAME: \n"
    "\n";

const char* const kLabelledJson =
    "{\n"
    "\"@: Hub \\\"@: Desk\\\"\": {\"NAME\": \"@: Hub\",\"LOCALNAME\": \"@: Desk\","
    "\"STATE\": \"Active\",\"@: Yard \\\"@: Bench\\\"\": {\"ADDRESS\": \"@: Hub.1\","
    "\"NAME\": \"@: Yard\",\"@: Evil\": {\"ADDRESS\": \"@: Hub.7\",\"PRODUCT\": \"@: Evil\"},"
    "\"@: Nick \\\"@: Mine\\\"\": {\"NAME\": \"@: Nick\",\"IN USE BY\": \"YOU\"}}},\n"
    "\"\\\"@: Desk\\\"\": {\"NAME\": \"\",\"LOCALNAME\": \"@: Desk\",\"\\\"@: Bench\\\"\": "
    "{\"LOCALNAME\": \"@: Bench\",\"@: Evil\": {\"PRODUCT\": \"@: Evil\"}},"
    "\"\": {\"GROUP\": \"2\"}},\n"
    "\"\": {\"NAME\": \"\"}}\n";

}  // namespace

// An item line's level comes from the columns of its marker and name, whatever the name
// begins with, and each item ends only the items it follows at its level or deeper.
TEST(TextHelpers, ListToJsonNestsByColumnsWhateverNamesBeginWith) {
  std::vector<std::string> labels(std::begin(kReportLabels), std::end(kReportLabels));
  // The words the LIST answer's first line begins with.
  labels.push_back(std::string("Remoxa Manager version ") + kProductVersion + " Client ID");
  for (const std::string& label : labels) {
    wxString listing = kLabelledListing;
    listing.Replace("@", label);
    wxString expected = kLabelledJson;
    expected.Replace("@", label);
    const wxString converted = listToJson(listing);
    EXPECT_EQ(converted.utf8_string(), expected.utf8_string()) << label;
    EXPECT_TRUE(isJsonDocument(converted)) << converted;
  }
}

// A line of no form the listing has, or a report line away from its item, is left out; an
// item below no item of the level above stands in the object around it.
TEST(TextHelpers, ListToJsonLeavesOutLinesOfNoPlace) {
  const wxString listing =
      "garbage before any item\n"
      "  NAME: before any item\n"
      "    Orphan (x.1) \n"
      "      GROUP: 1\n"
      "\n"
      " Hub (h:1)\n"
      "  NAME: Hub\n"
      "      NAME: too deep\n"
      "   NAME: one too deep\n"
      "  NOTE: no label of a report\n"
      "  MODEL:no blank after the colon\n"
      "   odd\n"
      "\n"
      "    Group (Hub.1) \n"
      "      ADDRESS: Hub.1\n"
      "  MODEL: after the hub's group\n"
      "\n"
      "        Dev (Hub.7) \n"
      "          ADDRESS: Hub.7\n"
      "           SPEED: one too deep\n"
      "      PORTS: the group's, after its device\n"
      "x       Dev (Hub.8) \n"
      "\t       Dev (Hub.9) \n";
  const wxString json = listToJson(listing);
  EXPECT_EQ(json.utf8_string(),
            "{\"Orphan\": {\"GROUP\": \"1\"},\n\"Hub\": {\"NAME\": \"Hub\",\"Group\": "
            "{\"ADDRESS\": \"Hub.1\",\"Dev\": {\"ADDRESS\": \"Hub.7\"}}}}\n");
  EXPECT_TRUE(isJsonDocument(json)) << json;
}
