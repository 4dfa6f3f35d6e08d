// The built-in language table: its form, and lookups by key.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <vector>
#include <wx/tokenzr.h>

#include "core/Language.h"
#include "core/Resources.h"

namespace {

// Checks the built-in language table by its raw text and through the lookup functions. parseTable
// cuts the text into sections, and the first test compares their order, sizes and placeholders.
// The other tests choose the current language, which is shared state, then look up single keys or
// replace keys inside a layout, and set EN-US again at the end for whatever runs next.
struct Section {
  wxString code;
  std::vector<std::pair<std::string, std::string>> entries;  // key, text
};

std::vector<Section> parseTable(const wxString& table) {
  std::vector<Section> sections;
  bool open = false;
  // A blank line ends a section, and the next non-blank line is the code of a new one. The 0 turns
  // off the backslash escape of wxSplit, so backslashes stay in the texts.
  for (const wxString& line : wxSplit(table, '\n', 0)) {
    if (!open) {
      if (line.empty()) continue;
      sections.push_back({line, {}});
      open = true;
    } else if (line.empty()) {
      open = false;
    } else {
      const std::string utf8 = line.utf8_string();
      const auto equals = utf8.find('=');
      // The key ends at the first tab and the text starts after the first equals sign: "KEY\t\t=a"
      // gives KEY and a. A line without an equals sign still counts as an entry, with an empty
      // text.
      std::string key = utf8.substr(0, utf8.find('\t'));
      sections.back().entries.emplace_back(key, equals == std::string::npos ? "" : utf8.substr(equals + 1));
    }
  }
  return sections;
}

// Lists placeholders in the order they occur, so "%s cannot be opened (%d)" gives %s, %d. Order
// matters because format arguments are matched by position.
std::vector<std::string> placeholders(const std::string& text) {
  static const std::regex pattern("%s|%d|0x%04x");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

}  // namespace

TEST(LanguageTable, HasItsSectionsKeysAndPlaceholders) {
  const wxString table = GetResource("language.txt");
  ASSERT_FALSE(table.empty());
  // Lines are split at \n alone; with \r\n line ends a blank line would still hold \r and end no
  // section.
  EXPECT_FALSE(table.Contains("\r"));
  EXPECT_TRUE(table.EndsWith("\n"));
  const std::vector<Section> sections = parseTable(table);
  const std::vector<std::pair<const char*, std::size_t>> expected = {
      {"EN-US", 185}, {"ZH-CN", 141}, {"FR-FR", 143}, {"RU-RU", 149},
      {"DE-DE", 148}, {"IT-IT", 148}, {"ES-AR", 148}};
  // The loop below uses one index for both lists, so unequal sizes must stop the test here.
  ASSERT_EQ(sections.size(), expected.size());
  const std::regex keyLine("^[A-Z0-9_]{1,40}\t+=[^=]*$");
  std::map<std::string, std::vector<std::string>> placeholdersByKey;
  std::set<std::string> allKeys;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].code, expected[i].first);
    EXPECT_EQ(sections[i].entries.size(), expected[i].second) << expected[i].first;
    for (const auto& [key, text] : sections[i].entries) {
      allKeys.insert(key);
      const auto known = placeholdersByKey.find(key);
      if (known == placeholdersByKey.end()) {
        // The first section that has a key sets the placeholders the later ones must repeat.
        placeholdersByKey[key] = placeholders(text);
      } else {
        EXPECT_EQ(placeholders(text), known->second) << sections[i].code << " " << key;
      }
    }
  }
  // Counts distinct keys over the sections; EN-US has 185 entries, so at least 10 keys are missing
  // from it.
  EXPECT_EQ(allKeys.size(), 195u);
  for (const wxString& line : wxSplit(table, '\n', 0)) {
    if (line.empty() || !line.Contains("=")) continue;
    EXPECT_TRUE(std::regex_match(line.utf8_string(), keyLine)) << line;
  }
  EXPECT_TRUE(GetResource("Language.txt").empty());
}

TEST(LanguageTable, TranslatesWholeKeysOfTheCurrentLanguageOnly) {
  setLanguage("EN-US");
  EXPECT_EQ(translate("GET_SSL_PASSWORD"), "Enter the SSL certificate password:");
  EXPECT_EQ(translate("QUIT_WHILE_USING_MSG"),
            "You are currently using USB devices.\n\nAre you sure you want to quit?");
  EXPECT_EQ(translate("AUTO_USE_OFF"), "(Auto-Use all is now off)");
  EXPECT_EQ(translate("KICK_DEVICE_USER_QUESTION"), "KICK_DEVICE_USER_QUESTION");
  EXPECT_EQ(translate("NO_SUCH_KEY"), "NO_SUCH_KEY");
  // No language chosen yet: the built-in English texts.
  setLanguage("");
  EXPECT_EQ(translate("LOGFILE_OPEN_ERROR_MSG"), "The log file %s cannot be opened (%d)");
  setLanguage("ZH-CN");
  EXPECT_EQ(translate("INSTALL_SERVICE_BUSY_USING_MSG"), "INSTALL_SERVICE_BUSY_USING_MSG");
  EXPECT_NE(translate("GET_SSL_PASSWORD"), "GET_SSL_PASSWORD");
  // An unknown code, or a known one in the wrong case, gives back the key, unlike the empty code
  // above, which gives English.
  for (const char* missing : {"XX-YY", "en-us"}) {
    setLanguage(missing);
    EXPECT_EQ(translate("GET_SSL_PASSWORD"), "GET_SSL_PASSWORD");
    EXPECT_EQ(translateAll("<label>ASSIGN_BUTTON_LABEL</label>"), "<label>ASSIGN_BUTTON_LABEL</label>");
  }
  setLanguage("EN-US");
}

TEST(LanguageTable, TranslateAllReplacesOnlyWholeKeys) {
  setLanguage("EN-US");
  // Some keys are the tail of a longer one: replacing ASSIGN_BUTTON_LABEL as plain text would turn
  // UNASSIGN_BUTTON_LABEL into UN_Assign.
  const wxString layout =
      "<a>UNASSIGN_BUTTON_LABEL</a><b>ASSIGN_BUTTON_LABEL</b><c>DEVICE_IN_USE_MENU_ITEM</c>"
      "<d>USE_MENU_ITEM</d><e>CLOSE_BUTTON_LABEL</e>";
  const wxString translated = translateAll(layout);
  EXPECT_TRUE(translated.Contains("<a>_Unassign</a><b>_Assign</b>")) << translated;
  EXPECT_TRUE(translated.Contains("<c>" + translate("DEVICE_IN_USE_MENU_ITEM") + "</c>")) << translated;
  EXPECT_TRUE(translated.Contains("<d>" + translate("USE_MENU_ITEM") + "</d>")) << translated;
  EXPECT_TRUE(translated.Contains("<e>_Close</e>"));
  setLanguage("ZH-CN");
  EXPECT_TRUE(translateAll("<x>HIDDEN_HUBS_MENU_ITEM</x>").Contains("HIDDEN_HUBS_MENU_ITEM"));
  setLanguage("EN-US");
}
