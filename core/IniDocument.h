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
#include <map>
#include <utility>
#include <vector>

class IniDocument {
 public:
  // Empty: no group, no entry.
  IniDocument();

  // Reads a settings file's text. A line that is neither blank, a comment, a group header
  // nor "name=value" is skipped and logged; nothing else is refused.
  static IniDocument parse(const wxString& text);

  // The file's text, each line ended by a line feed: the entries of the root first, then
  // each group that holds entries under its header, groups and entries in the order they
  // were first read or written.
  wxString text() const;

  // The value, or null when the key names no entry. Valid until the next change.
  const wxString* find(const wxString& key) const;
  // Sets the value; true when the document changed. False, changing nothing, also for a key
  // that cannot be stored: no entry name, or a character below 0x20 in a name, which no
  // line of the file could hold.
  bool set(const wxString& key, const wxString& value);
  // Whether a set of this key would be refused as unstorable.
  static bool storable(const wxString& key);
  // Removes the group with every entry and group below it; true when something went.
  bool removeGroup(const wxString& path);
  void clear();

 private:
  struct Group {
    wxString path;  // "" for the root (always the first), else "General" or "Settings/ManualHubs"
    std::vector<std::pair<wxString, wxString>> entries;
    std::map<wxString, std::size_t> entryIndex;
  };

  // The index of the group at a normalised path, made when missing.
  std::size_t groupAt(const wxString& path);
  void reindexGroups();

  std::vector<Group> groups;
  std::map<wxString, std::size_t> groupIndex;
};
