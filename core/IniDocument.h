#pragma once
// The settings in the INI form that wxWidgets' file configuration writes, so that every file
// written before reads the same: "[Group/Sub]" headers, "name=value" lines, ";" and "#"
// comments; in names a backslash escapes the next character, and values may be quoted and
// carry the escapes \n, \r, \t, \\ and \". Unlike that library, every group and entry name is
// compared exactly: "DEMO-0001" and "demo-0001" name two hubs, never one, so that a hub
// cannot take over another's rules or passwords by changing the letter case of its serial.
//
// A key is a path: "/General/AutoFind" is the entry AutoFind of the group General. Empty and
// "." components are skipped and ".." goes up one group, as that library reads keys.
//
// Not thread-safe: its owner serialises every call.
#include <wx/string.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "SettingValues.h"

class IniDocument {
 public:
  // One line of a settings text, as parse reads it. Anything that must agree with what the
  // settings hold (the support archive leaving a secret out) reads the text through these.
  struct Line {
    enum class Kind {
      // Blank, a comment, or a line parse skips (see problem).
      Other,
      // A group header: the lines after it belong to `group`.
      Group,
      // "name=value": the entry `name` of `group`.
      Entry,
    };
    Kind kind = Kind::Other;
    // The line as it stands in the text, with its end: "\n", "\r\n" or a lone "\r" (none
    // after a last line that has no end). The lines joined give the text back.
    wxString text;
    // The group a header names, or the one any other line stands in, normalised as keys are
    // resolved ("General"; "" for the root).
    wxString group;
    // An entry's name and value, unescaped.
    wxString name;
    wxString value;
    // Why parse skips the line; empty for every other line.
    wxString problem;

    // Whether the line is the entry that `key` names, as find resolves the key.
    bool isEntry(const wxString& key) const;
  };

  // Empty: no group, no entry.
  IniDocument();

  // Reads a settings text. A line that is neither blank, a comment, a group header nor
  // "name=value" is skipped and logged; nothing else is refused.
  static IniDocument parse(const wxString& text);

  // Calls `visit` for each line of a settings text in order, as parse reads it.
  static void readLines(const wxString& text, const std::function<void(const Line&)>& visit);

  // The file's text, each line ended by a line feed: the entries of the root first, then
  // each group that holds entries under its header, groups and entries in the order they
  // were first read or written.
  wxString text() const;
  // The length of text() in UTF-8, as the file holds it; kept as the document changes.
  std::size_t textBytes() const { return bytes; }
  // What textBytes would be after setting each of the values in turn; those set would refuse
  // count for nothing.
  std::size_t textBytesAfterSetting(const SettingValues& values) const;

  // The value, or null when the key names no entry. Valid until the next change.
  const wxString* find(const wxString& key) const;
  // Sets the value; true when the document changed. False, changing nothing, also for a key
  // that cannot be stored (see storable) and for a value with a code point that has no UTF-8
  // form: the document holds only what its file can.
  bool set(const wxString& key, const wxString& value);
  // Whether a set of this key would be refused as unstorable: no entry name, a character
  // below 0x20 in a name, which no line of the file could hold, or a code point that has no
  // UTF-8 form.
  static bool storable(const wxString& key);
  // Removes the group with every entry and group below it; true when something went.
  bool removeGroup(const wxString& path);
  // Whether the group or one below it holds an entry: what removeGroup would take from the
  // file's text.
  bool holdsEntriesIn(const wxString& path) const;
  void clear();

 private:
  // Deques: a vector would copy every entry each time it grows, wxString having no move that
  // cannot throw, which for a large file costs more than reading it.
  struct Group {
    wxString path;  // "" for the root (always the first), else "General" or "Settings/ManualHubs"
    std::deque<std::pair<wxString, wxString>> entries;
    std::map<wxString, std::size_t> entryIndex;

    // Whether this is the group at that normalised path or one below it.
    bool within(const wxString& groupPath) const;
  };

  // The normalised path of a group a caller names; nothing for the root.
  static std::optional<wxString> groupPathOf(const wxString& path);

  // The index of the group at a normalised path, made when missing.
  std::size_t groupAt(const wxString& path);
  void reindexGroups();
  // Sets an entry of a group without checking its name; true when the document changed.
  bool setInGroup(std::size_t group, const wxString& name, const wxString& value);
  // `before` once the entry `name` of the group (null when not made yet) is set to `value`,
  // the group's header aside.
  std::size_t bytesWithEntry(std::size_t before, const Group* group, const wxString& name,
                             const wxString& value) const;

  std::deque<Group> groups;
  std::map<wxString, std::size_t> groupIndex;
  std::size_t bytes = 0;
};
