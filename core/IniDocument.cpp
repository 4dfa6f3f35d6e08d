#include "IniDocument.h"

#include <wx/crt.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>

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
  wxString value;
  if (text.empty()) return value;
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

std::vector<wxString> linesOf(const wxString& text) {
  std::vector<wxString> lines;
  wxString line;
  for (auto it = text.begin(); it != text.end(); ++it) {
    if (*it == '\r' || *it == '\n') {
      if (*it == '\r' && it + 1 != text.end() && *(it + 1) == '\n') ++it;
      lines.push_back(line);
      line.clear();
    } else {
      line += *it;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool hasControlCharacter(const wxString& text) {
  for (const wxUniChar character : text) {
    if (character.GetValue() < 0x20) return true;
  }
  return false;
}

}  // namespace

IniDocument IniDocument::parse(const wxString& text) {
  IniDocument document;
  std::size_t current = 0;
  const std::vector<wxString> lines = linesOf(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    const wxString& line = lines[number - 1];
    std::size_t start = 0;
    while (start < line.length() && wxIsspace(line[start])) ++start;
    if (start == line.length() || line[start] == ';' || line[start] == '#') continue;

    if (line[start] == '[') {
      std::size_t end = start + 1;
      while (end < line.length() && line[end] != ']') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.length()) {
        wxLogWarning("Settings line %zu: no \"]\" ends the group name; line skipped", number);
        continue;
      }
      const std::vector<wxString> path =
          pathComponents(unescapedName(line.Mid(start + 1, end - start - 1)));
      current = document.groupAt(joined(path, path.size()));
      continue;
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
      wxLogWarning("Settings line %zu: \"=\" expected; line skipped", number);
      continue;
    }
    // The old format marked unchangeable entries with a leading "!", which is not part of
    // the name; a name that really begins with "!" is written "\!".
    const std::size_t nameStart = line[start] == '!' ? start + 1 : start;
    const wxString name =
        unescapedName(line.Mid(nameStart, std::max(nameEnd, nameStart) - nameStart));
    if (name.empty()) {
      wxLogWarning("Settings line %zu: an entry without a name; line skipped", number);
      continue;
    }
    std::size_t valueStart = end + 1;
    while (valueStart < line.length() && wxIsspace(line[valueStart])) ++valueStart;
    Group& group = document.groups[current];
    const wxString value = unescapedValue(line.Mid(valueStart));
    const auto found = group.entryIndex.find(name);
    if (found != group.entryIndex.end()) {
      wxLogWarning("Settings line %zu: a second entry %s; the later value counts", number, name);
      group.entries[found->second].second = value;
    } else {
      group.entryIndex.emplace(name, group.entries.size());
      group.entries.emplace_back(name, value);
    }
  }
  return document;
}

wxString IniDocument::text() const {
  wxString out;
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
    if (hasControlCharacter(component)) return false;
  }
  return true;
}

bool IniDocument::set(const wxString& key, const wxString& value) {
  if (!storable(key)) return false;
  const std::vector<wxString> components = pathComponents(key);
  Group& group = groups[groupAt(joined(components, components.size() - 1))];
  const wxString& name = components.back();
  const auto found = group.entryIndex.find(name);
  if (found == group.entryIndex.end()) {
    group.entryIndex.emplace(name, group.entries.size());
    group.entries.emplace_back(name, value);
    return true;
  }
  wxString& stored = group.entries[found->second].second;
  if (stored == value) return false;
  stored = value;
  return true;
}

bool IniDocument::removeGroup(const wxString& path) {
  const std::vector<wxString> components = pathComponents(path);
  if (components.empty()) return false;
  const wxString removed = joined(components, components.size());
  const std::size_t before = groups.size();
  groups.erase(std::remove_if(groups.begin() + 1, groups.end(),
                              [&](const Group& group) {
                                return group.path == removed ||
                                       group.path.StartsWith(removed + "/");
                              }),
               groups.end());
  if (groups.size() == before) return false;
  reindexGroups();
  return true;
}

IniDocument::IniDocument() { clear(); }

void IniDocument::clear() {
  groups.assign(1, Group{});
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
