#include "IniDocument.h"

#include <wx/crt.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Utf8Text.h"

namespace {

// Characters that a name keeps unescaped in the file, besides ASCII letters and digits.
constexpr const char* kPlainNameCharacters = "@_-!.*%()";

std::vector<wxString> pathComponents(const wxString& path) {
  std::vector<wxString> components;
  wxString current;
  const auto endComponent = [&] {
    if (current == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!current.empty() && current != ".") {
      components.push_back(current);
    }
    current.clear();
  };
  for (const wxUniChar character : path) {
    if (character == '/') {
      endComponent();
    } else {
      current += character;
    }
  }
  endComponent();
  return components;
}

// The first `count` components as a group path.
wxString joined(const std::vector<wxString>& components, std::size_t count) {
  wxString path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

bool plainInName(wxUniChar character, bool first) {
  if (!character.IsAscii()) return false;
  const char c = static_cast<char>(character.GetValue());
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // A leading "!" would read as the old format's mark of an unchangeable entry.
  return c != '\0' && std::strchr(kPlainNameCharacters, c) != nullptr && !(first && c == '!');
}

wxString escapedName(const wxString& name) {
  wxString escaped;
  bool first = true;
  for (const wxUniChar character : name) {
    if (!plainInName(character, first)) escaped += '\\';
    escaped += character;
    first = false;
  }
  return escaped;
}

wxString escapedGroupPath(const wxString& path) {
  wxString escaped;
  for (const wxString& component : pathComponents(path)) {
    if (!escaped.empty()) escaped += '/';
    escaped += escapedName(component);
  }
  return escaped;
}

// A value that begins with a blank or a quote is quoted, since the reader skips blanks after
// "=" and takes a leading quote for an opening one.
wxString escapedValue(const wxString& value) {
  if (value.empty()) return value;
  const bool quoted = wxIsspace(value[0]) || value[0] == '"';
  // Most values need nothing escaped, and may be long: taken whole.
  if (!quoted && value.find_first_of("\n\r\t\\") == wxString::npos) return value;
  wxString escaped;
  if (quoted) escaped += '"';
  for (const wxUniChar character : value) {
    if (character == '\n') {
      escaped += "\\n";
    } else if (character == '\r') {
      escaped += "\\r";
    } else if (character == '\t') {
      escaped += "\\t";
    } else if (character == '\\') {
      escaped += "\\\\";
    } else if (character == '"' && quoted) {
      escaped += "\\\"";
    } else {
      escaped += character;
    }
  }
  if (quoted) escaped += '"';
  return escaped;
}

wxString unescapedName(const wxString& text) {
  wxString name;
  for (auto it = text.begin(); it != text.end(); ++it) {
    if (*it == '\\' && ++it == text.end()) break;
    name += *it;
  }
  return name;
}

// As the old format reads values: unknown escapes vanish, and a quote inside a quoted value
// that does not end it is dropped.
wxString unescapedValue(const wxString& text) {
  // Most values hold no backslash and no quote, and may be long: taken whole.
  if (text.find_first_of("\\\"") == wxString::npos) return text;
  wxString value;
  auto it = text.begin();
  const bool quoted = *it == '"';
  if (quoted) ++it;
  for (; it != text.end(); ++it) {
    if (*it == '\\') {
      if (++it == text.end()) break;
      switch ((*it).GetValue()) {
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case '\\':
        case '"':
          value += *it;
          break;
        default:
          break;
      }
    } else if (*it != '"' || !quoted) {
      value += *it;
    }
  }
  return value;
}

bool hasControlCharacter(const wxString& text) {
  for (const wxUniChar character : text) {
    if (character.GetValue() < 0x20) return true;
  }
  return false;
}

// One line without its end, as the reader takes it, in the group the lines before it left.
IniDocument::Line readLine(const wxString& line, const wxString& group) {
  using Kind = IniDocument::Line::Kind;
  IniDocument::Line read;
  read.group = group;
  std::size_t start = 0;
  while (start < line.length() && wxIsspace(line[start])) ++start;
  if (start == line.length() || line[start] == ';' || line[start] == '#') return read;

  if (line[start] == '[') {
    std::size_t end = start + 1;
    while (end < line.length() && line[end] != ']') end += line[end] == '\\' ? 2 : 1;
    if (end >= line.length()) {
      read.problem = "no \"]\" ends the group name";
      return read;
    }
    const std::vector<wxString> path =
        pathComponents(unescapedName(line.Mid(start + 1, end - start - 1)));
    read.kind = Kind::Group;
    read.group = joined(path, path.size());
    return read;
  }

  // Trailing blanks end the name unless escaped.
  std::size_t end = start;
  std::size_t nameEnd = start;
  while (end < line.length() && line[end] != '=') {
    if (line[end] == '\\') {
      end = std::min(end + 2, line.length());
      nameEnd = end;
    } else {
      if (!wxIsspace(line[end])) nameEnd = end + 1;
      ++end;
    }
  }
  if (end >= line.length()) {
    read.problem = "\"=\" expected";
    return read;
  }
  // The old format marked unchangeable entries with a leading "!", which is not part of
  // the name; a name that really begins with "!" is written "\!".
  const std::size_t nameStart = line[start] == '!' ? start + 1 : start;
  read.name = unescapedName(line.Mid(nameStart, std::max(nameEnd, nameStart) - nameStart));
  if (read.name.empty()) {
    read.problem = "an entry without a name";
    return read;
  }
  std::size_t valueStart = end + 1;
  while (valueStart < line.length() && wxIsspace(line[valueStart])) ++valueStart;
  read.kind = Kind::Entry;
  read.value = unescapedValue(line.Mid(valueStart));
  return read;
}

std::size_t utf8Length(const wxString& text) { return text.utf8_str().length(); }

// The bytes of a group's header line in the file; the root has none.
std::size_t headerBytes(const wxString& path) {
  return path.empty() ? 0 : utf8Length(escapedGroupPath(path)) + 3;
}

std::size_t entryBytes(const wxString& name, const wxString& value) {
  return utf8Length(escapedName(name)) + 1 + utf8Length(escapedValue(value)) + 1;
}

}  // namespace

bool IniDocument::Line::isEntry(const wxString& key) const {
  // A key holds its entry's name: most lines are told apart without taking the key apart.
  if (kind != Kind::Entry || key.find(name) == wxString::npos) return false;
  const std::vector<wxString> components = pathComponents(key);
  return !components.empty() && components.back() == name &&
         joined(components, components.size() - 1) == group;
}

void IniDocument::readLines(const wxString& text, const std::function<void(const Line&)>& visit) {
  // Every line end the settings have ever been written with counts: "\n", "\r\n" and "\r".
  wxString group;
  // Scanned as the characters they are stored as: a file may hold megabytes.
  const wxStringCharType* const characters = text.wx_str();
  const std::size_t length = text.length();
  std::size_t begin = 0;
  while (begin < length) {
    std::size_t end = begin;
    while (end < length && characters[end] != '\r' && characters[end] != '\n') ++end;
    std::size_t next = end;
    if (next < length) {
      next += characters[next] == '\r' && next + 1 < length && characters[next + 1] == '\n' ? 2 : 1;
    }
    Line line = readLine(text.Mid(begin, end - begin), group);
    line.text = text.Mid(begin, next - begin);
    group = line.group;
    visit(line);
    begin = next;
  }
}

IniDocument IniDocument::parse(const wxString& text) {
  IniDocument document;
  std::size_t number = 0;
  readLines(text, [&](const Line& line) {
    ++number;
    if (!line.problem.empty()) {
      wxLogWarning("Settings line %zu: %s; line skipped", number, line.problem);
      return;
    }
    if (line.kind == Line::Kind::Other) return;
    const std::size_t group = document.groupAt(line.group);
    if (line.kind != Line::Kind::Entry) return;
    if (document.groups[group].entryIndex.count(line.name) != 0) {
      wxLogWarning("Settings line %zu: a second entry %s; the later value counts", number,
                   line.name);
    }
    document.setInGroup(group, line.name, line.value);
  });
  return document;
}

wxString IniDocument::text() const {
  wxString out;
  // At least one byte a character: never more than the file's size.
  out.reserve(bytes);
  for (const Group& group : groups) {
    if (group.entries.empty()) continue;
    if (!group.path.empty()) out << '[' << escapedGroupPath(group.path) << "]\n";
    for (const auto& [name, value] : group.entries) {
      out << escapedName(name) << '=' << escapedValue(value) << '\n';
    }
  }
  return out;
}

const wxString* IniDocument::find(const wxString& key) const {
  const std::vector<wxString> components = pathComponents(key);
  if (components.empty()) return nullptr;
  const auto group = groupIndex.find(joined(components, components.size() - 1));
  if (group == groupIndex.end()) return nullptr;
  const Group& holder = groups[group->second];
  const auto entry = holder.entryIndex.find(components.back());
  return entry == holder.entryIndex.end() ? nullptr : &holder.entries[entry->second].second;
}

bool IniDocument::storable(const wxString& key) {
  const std::vector<wxString> components = pathComponents(key);
  if (components.empty()) return false;
  for (const wxString& component : components) {
    if (hasControlCharacter(component) || !isUnicodeText(component)) return false;
  }
  return true;
}

bool IniDocument::set(const wxString& key, const wxString& value) {
  if (!storable(key) || !isUnicodeText(value)) return false;
  const std::vector<wxString> components = pathComponents(key);
  return setInGroup(groupAt(joined(components, components.size() - 1)), components.back(), value);
}

std::size_t IniDocument::textBytesAfterSetting(const SettingValues& values) const {
  // The last value of each entry, by group: a group's header counts once, with its first entry.
  std::map<wxString, std::map<wxString, wxString>> changes;
  for (const auto& [key, value] : values) {
    if (!storable(key) || !isUnicodeText(value)) continue;
    const std::vector<wxString> components = pathComponents(key);
    changes[joined(components, components.size() - 1)][components.back()] = value;
  }
  std::size_t after = bytes;
  for (const auto& [path, entries] : changes) {
    const auto found = groupIndex.find(path);
    const Group* group = found == groupIndex.end() ? nullptr : &groups[found->second];
    if (!group || group->entries.empty()) after += headerBytes(path);
    for (const auto& [name, value] : entries) after = bytesWithEntry(after, group, name, value);
  }
  return after;
}

std::size_t IniDocument::bytesWithEntry(std::size_t before, const Group* group,
                                        const wxString& name, const wxString& value) const {
  const std::size_t after = before + entryBytes(name, value);
  if (!group) return after;
  const auto entry = group->entryIndex.find(name);
  if (entry == group->entryIndex.end()) return after;
  return after - entryBytes(name, group->entries[entry->second].second);
}

bool IniDocument::setInGroup(std::size_t group, const wxString& name, const wxString& value) {
  Group& holder = groups[group];
  const auto found = holder.entryIndex.find(name);
  if (found != holder.entryIndex.end() && holder.entries[found->second].second == value) {
    return false;
  }
  // A group's header is written with its first entry.
  if (holder.entries.empty()) bytes += headerBytes(holder.path);
  bytes = bytesWithEntry(bytes, &holder, name, value);
  if (found != holder.entryIndex.end()) {
    holder.entries[found->second].second = value;
  } else {
    holder.entryIndex.emplace(name, holder.entries.size());
    holder.entries.emplace_back(name, value);
  }
  return true;
}

std::optional<wxString> IniDocument::groupPathOf(const wxString& path) {
  const std::vector<wxString> components = pathComponents(path);
  if (components.empty()) return std::nullopt;
  return joined(components, components.size());
}

bool IniDocument::Group::within(const wxString& groupPath) const {
  return path == groupPath || path.StartsWith(groupPath + "/");
}

bool IniDocument::holdsEntriesIn(const wxString& path) const {
  const std::optional<wxString> named = groupPathOf(path);
  return named && std::any_of(groups.begin(), groups.end(), [&](const Group& group) {
           return group.within(*named) && !group.entries.empty();
         });
}

bool IniDocument::removeGroup(const wxString& path) {
  const std::optional<wxString> named = groupPathOf(path);
  if (!named) return false;
  const auto inside = [&](const Group& group) { return group.within(*named); };
  for (const Group& group : groups) {
    if (!inside(group) || group.entries.empty()) continue;
    bytes -= headerBytes(group.path);
    for (const auto& [name, value] : group.entries) bytes -= entryBytes(name, value);
  }
  const std::size_t before = groups.size();
  groups.erase(std::remove_if(groups.begin() + 1, groups.end(), inside), groups.end());
  if (groups.size() == before) return false;
  reindexGroups();
  return true;
}

IniDocument::IniDocument() { clear(); }

void IniDocument::clear() {
  groups.assign(1, Group{});
  bytes = 0;
  reindexGroups();
}

std::size_t IniDocument::groupAt(const wxString& path) {
  const auto found = groupIndex.find(path);
  if (found != groupIndex.end()) return found->second;
  groupIndex.emplace(path, groups.size());
  groups.push_back(Group{path, {}, {}});
  return groups.size() - 1;
}

void IniDocument::reindexGroups() {
  groupIndex.clear();
  for (std::size_t i = 0; i < groups.size(); ++i) groupIndex.emplace(groups[i].path, i);
}
