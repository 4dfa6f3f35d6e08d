#include "TextHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <wx/strconv.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

const char* const productName = "Remoxa Manager";
const char* const productVersion = "3.1.39.4";

}  // namespace

int toInt(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  const long long value = std::strtoll(utf8.data(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::uint32_t toUnsigned32(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return static_cast<std::uint32_t>(std::strtoull(utf8.data(), nullptr, 10));
}

wxString readTextFile(const wxString& path) {
  std::ifstream in(path.fn_str(), std::ios::binary);
  if (!in) return wxString();
  // Copying the buffer turns a read error (a directory, say) into a short text, not a throw.
  std::ostringstream content;
  content << in.rdbuf();
  const std::string bytes = content.str();

  const wxMBConvUTF32LE utf32le;
  const wxMBConvUTF32BE utf32be;
  const wxMBConvUTF16LE utf16le;
  const wxMBConvUTF16BE utf16be;
  // The UTF-32 LE mark begins with the UTF-16 LE one, so it is tried first.
  const struct {
    std::string_view mark;
    const wxMBConv& conversion;
  } encodings[] = {
      {{"\xFF\xFE\0\0", 4}, utf32le}, {{"\0\0\xFE\xFF", 4}, utf32be}, {"\xFF\xFE", utf16le},
      {"\xFE\xFF", utf16be},          {"\xEF\xBB\xBF", wxConvUTF8},
  };
  for (const auto& encoding : encodings) {
    if (std::string_view(bytes).substr(0, encoding.mark.size()) == encoding.mark) {
      const std::size_t size = encoding.mark.size();
      return wxString(bytes.data() + size, encoding.conversion, bytes.size() - size);
    }
  }
  // A failed conversion gives an empty text, which only empty input gives otherwise.
  const wxString utf8(bytes.data(), wxConvUTF8, bytes.size());
  if (!utf8.empty() || bytes.empty()) return utf8;
  return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

unsigned addressToPortOnHub(std::uint32_t address) {
  while (address > 9999) address /= 10;
  return address % 100;
}

wxString sanitizeIdentifier(wxString text, int maxLength) {
  if (text.empty() || text.length() > static_cast<std::size_t>(std::max(maxLength, 0))) {
    return wxString();
  }
  for (std::size_t i = 0; i < text.length(); ++i) {
    const wxUniChar c = text[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) text[i] = '0';
  }
  return text;
}

wxString jsonEscape(const wxString& text) {
  // Characters with a short escape of their own, and the letter that follows the backslash.
  const wxString named = "\"\\/\b\t\n\f\r";
  const wxString letters = "\"\\/btnfr";
  wxString escaped;
  for (const wxUniChar c : text) {
    const std::size_t index = named.find(c);
    if (index != wxString::npos) {
      escaped << '\\' << letters[index];
    } else if (c.GetValue() < 32) {
      escaped << wxString::Format("\\u%04X", c.GetValue());
    } else {
      escaped << c;
    }
  }
  return escaped;
}

wxString jsonPairs(const wxString& label, const wxString& value, bool comma) {
  return (comma ? "," : "") +
         wxString::Format("\"%s\": \"%s\"", jsonEscape(label), jsonEscape(value));
}

namespace {

struct Owner {
  uid_t user;
  gid_t group;
};

// The numeric id that sudo leaves in the environment variable. Anything but plain digits
// is refused, and so is the largest id, which chown reads as "leave unchanged".
std::optional<id_t> sudoId(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE || value >= std::numeric_limits<id_t>::max()) return std::nullopt;
  return static_cast<id_t>(value);
}

// The user's home directory with every link resolved; empty when unknown, and when it is
// the root directory, which would put the whole system "inside" it.
std::filesystem::path homeDirectory(uid_t user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  std::error_code error;
  const std::filesystem::path home = std::filesystem::canonical(found->pw_dir, error);
  if (error || home == home.root_path()) return {};
  return home;
}

// Opens the directory at the relative path below the home one component at a time,
// refusing links, so that a component swapped for a link after the check cannot lead
// outside the home. -1 on failure.
int openBelow(const std::filesystem::path& home, const std::filesystem::path& relative) {
  int directory = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::filesystem::path& component : relative) {
    if (directory < 0) break;
    const int next =
        openat(directory, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(directory);
    directory = next;
  }
  return directory;
}

void chownEntry(int parent, const char* name, const Owner& owner);

// Takes over the directory descriptor.
void chownContents(int directory, const Owner& owner) {
  DIR* listing = fdopendir(directory);
  if (!listing) {
    close(directory);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      chownEntry(dirfd(listing), entry->d_name, owner);
    }
  }
  closedir(listing);
}

// Everything goes relative to the parent's descriptor and without following links: a
// link gets the new owner itself and is never entered. A failure only skips this entry.
void chownEntry(int parent, const char* name, const Owner& owner) {
  std::ignore = fchownat(parent, name, owner.user, owner.group, AT_SYMLINK_NOFOLLOW);
  const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory >= 0) chownContents(directory, owner);
}

}  // namespace

void chownToInvokingUser(const wxString& path) {
  if (geteuid() != 0 || path.empty()) return;
  const std::optional<id_t> user = sudoId("SUDO_UID");
  const std::optional<id_t> group = sudoId("SUDO_GID");
  if (!user || !group) return;
  const std::filesystem::path home = homeDirectory(*user);
  if (home.empty()) return;

  // The last component stays as it is, so that a link there is judged by where it
  // stands and not by where it points.
  std::error_code error;
  std::filesystem::path target =
      std::filesystem::absolute(path.fn_str().data(), error).lexically_normal();
  if (error) return;
  if (!target.has_filename()) target = target.parent_path();
  const std::filesystem::path parent = std::filesystem::canonical(target.parent_path(), error);
  if (error || !target.has_filename()) return;
  const std::filesystem::path relative = parent.lexically_relative(home);
  if (relative.empty() || *relative.begin() == "..") return;

  const int directory = openBelow(home, relative);
  if (directory < 0) return;
  chownEntry(directory, target.filename().c_str(), {*user, *group});
  close(directory);
}

void parseHostPort(const wxString& text, wxString& host, std::int32_t& port, int defaultPort) {
  const wxString trimmed = wxString(text).Trim(true).Trim(false);
  const std::size_t colon = trimmed.rfind(':');
  const std::size_t bracket = trimmed.find(']');
  // With brackets the port's colon must follow them; without, a second colon makes the
  // text a bare IPv6 address.
  const bool hasPort = colon != wxString::npos &&
                       (bracket != wxString::npos ? colon > bracket : trimmed.find(':') == colon);
  if (!hasPort) {
    host = trimmed;
    port = defaultPort;
    return;
  }
  host = trimmed.Left(colon);
  port = toInt(trimmed.Mid(colon + 1));
}

wxString indentLines(const wxString& text, int count) {
  const wxString blanks(' ', static_cast<std::size_t>(std::max(count, 0)));
  wxString indented;
  for (wxString line : wxStringTokenize(text, "\n", wxTOKEN_STRTOK)) {
    indented << blanks << line.Trim(false) << '\n';
  }
  return indented;
}

wxString userAtHost() {
  const char* user = std::getenv("USER");
  const wxString userName(user ? user : "", wxConvLibc);
  char host[80];
  if (gethostname(host, sizeof host) != 0) return userName;
  host[sizeof host - 1] = '\0';
  return userName + "@" + wxString(host, wxConvLibc);
}

wxString getSystemDescription() {
  utsname system{};
  const wxString os = uname(&system) == 0 ? wxString::Format("%s %s %s", system.sysname,
                                                             system.release, system.machine)
                                          : wxString();
  return wxString::Format("Os: %s\r\nUser: %s\r\n", os, userAtHost()) +
         wxString::Format("%s %s (Compiled: %s %s)\r\n", productName, productVersion, __DATE__,
                          __TIME__);
}

namespace {

// The lines that the LIST answer puts around the listing, as they stand after their
// leading white space. Only these full texts count, so that a hub whose name merely
// begins like one of them stays in the JSON.
bool isListFrame(const wxString& text) {
  const wxString header =
      wxString::Format("%s version %s Client ID: ", productName, productVersion);
  if (text.StartsWith(header) || text.StartsWith("*" + header)) return true;
  if (text == "Below are the available devices:" ||
      text == "* means Autoconnect enabled, + means Autoconnect inherited") {
    return true;
  }
  const char* const states[] = {"enabled", "disabled"};
  for (const char* state : states) {
    if (text == wxString("Autoconnect All: ") + state) return true;
    for (const char* other : states) {
      if (text == wxString::Format("Autofind: %-8s  Use All Hub Addresses: %s", state, other)) {
        return true;
      }
    }
  }
  return false;
}

// The listing nests three levels, each indented up to four columns deeper than the one
// above, so the size of a drop tells how many objects end.
wxString closingBraces(int drop) {
  if (drop <= 0) return "";
  if (drop <= 4) return "}";
  if (drop <= 8) return "}}";
  return "}}}";
}

wxString trimmed(const wxString& text) { return wxString(text).Trim(true).Trim(false); }

}  // namespace

wxString listToJson(const wxString& listing) {
  wxString json = "{";
  int previousIndent = -1;
  bool opening = false;
  bool comma = false;
  for (wxString line : wxStringTokenize(listing, "\n", wxTOKEN_STRTOK)) {
    // The frame is recognised before the autoconnect marker in the first column is
    // taken for a blank, since its legend line itself begins with "*".
    const wxString rawText = wxString(line).Trim(false);
    const bool frame = line.length() - rawText.length() <= 1 && isListFrame(rawText);
    if (!frame && (line.StartsWith("*") || line.StartsWith("+"))) line[0] = ' ';
    const wxString text = wxString(line).Trim(false);
    const int indent = static_cast<int>(line.length() - text.length());
    if (text.length() < 7) continue;

    if (indent < previousIndent) {
      json << closingBraces(previousIndent - indent);
      opening = true;
      comma = true;
      previousIndent = indent;
    } else if (indent > previousIndent && !text.StartsWith("NAME:") &&
               !text.StartsWith("ADDRESS:")) {
      opening = true;
    }
    if (frame) continue;

    if (opening) {
      if (comma) json << ',';
      if (indent <= 1) json << '\n';
      json << '"' << jsonEscape(trimmed(text.BeforeFirst('('))) << "\": {";
      comma = false;
    } else if (text.Contains(":")) {
      json << jsonPairs(trimmed(text.BeforeFirst(':')), trimmed(text.AfterFirst(':')), comma);
      comma = true;
    }
    opening = false;
    previousIndent = indent;
  }
  json << closingBraces(previousIndent) << "}\n";
  return json;
}

std::optional<std::int32_t> toWholeInt(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(utf8.data(), &end, 10);
  if (end == utf8.data() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::uint32_t toUnsignedAutoBase(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return static_cast<std::uint32_t>(std::strtoul(utf8.data(), nullptr, 0));
}
