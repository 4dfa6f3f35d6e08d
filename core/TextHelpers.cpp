#include "TextHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <wx/strconv.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ProductVersion.h"
#include "RegularFileTail.h"
#include "ReplacementCharacters.h"
#include "SystemText.h"
#include "Utf8Text.h"

namespace {

const char* const productName = "Remoxa Manager";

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

std::size_t unfinishedUtf8Tail(std::string_view bytes) {
  // A sequence is at most four bytes long, so an unfinished one at most three.
  const std::size_t reach = std::min<std::size_t>(3, bytes.size());
  for (std::size_t back = 1; back <= reach; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = (byte & 0xE0) == 0xC0   ? 2
                               : (byte & 0xF0) == 0xE0 ? 3
                               : (byte & 0xF8) == 0xF0 ? 4
                                                       : 1;
    return length > back ? back : 0;
  }
  return 0;
}

namespace {

// Bytes that are not UTF-8 are taken as ISO-8859-1, the single-byte text every byte is valid in.
wxString utf8OrLatin1(std::string_view bytes) {
  if (std::optional<wxString> utf8 = textFromUtf8(bytes)) return *utf8;
  return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

// How bytes without a byte-order mark are decoded.
enum class Unmarked {
  // As UTF-8 when the whole is, else as ISO-8859-1.
  Whole,
  // As Whole, after a character split by a cut at the end is dropped.
  Cut,
  // As Whole, else each line on its own: a line that is not UTF-8 leaves the others as they are.
  ByLine,
};

wxString decodeUnmarked(std::string_view bytes, Unmarked how) {
  if (how == Unmarked::Cut) bytes.remove_suffix(unfinishedUtf8Tail(bytes));
  if (how != Unmarked::ByLine || isWellFormedUtf8(bytes)) return utf8OrLatin1(bytes);
  wxString text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    // A line keeps its end; neither line end byte occurs inside a UTF-8 sequence.
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    text += utf8OrLatin1(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return text;
}

// Bytes marked as UTF-16 or UTF-32: nothing when they do not decode, or decode to a code point
// that is no Unicode character (wxWidgets' UTF-32 takes any 32-bit value), which no write could
// encode again.
std::optional<wxString> decodeWide(std::string_view bytes, const wxMBConv& conversion) {
  if (bytes.empty()) return wxString();
  const wxString text(bytes.data(), conversion, bytes.size());
  // A failed conversion gives an empty text, which no non-empty input gives otherwise.
  if (text.empty() || !isUnicodeText(text)) return std::nullopt;
  return text;
}

std::optional<wxString> decode(std::string_view bytes, Unmarked how) {
  const wxMBConvUTF32LE utf32le;
  const wxMBConvUTF32BE utf32be;
  const wxMBConvUTF16LE utf16le;
  const wxMBConvUTF16BE utf16be;
  // The UTF-32 LE mark begins with the UTF-16 LE one, so it is tried first.
  const struct {
    std::string_view mark;
    const wxMBConv& conversion;
  } wide[] = {
      {{"\xFF\xFE\0\0", 4}, utf32le},
      {{"\0\0\xFE\xFF", 4}, utf32be},
      {"\xFF\xFE", utf16le},
      {"\xFE\xFF", utf16be},
  };
  for (const auto& encoding : wide) {
    if (bytes.substr(0, encoding.mark.size()) == encoding.mark) {
      return decodeWide(bytes.substr(encoding.mark.size()), encoding.conversion);
    }
  }
  constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
  if (bytes.substr(0, utf8Mark.size()) != utf8Mark) return decodeUnmarked(bytes, how);
  bytes.remove_prefix(utf8Mark.size());
  // Marked, the bytes are UTF-8 or nothing; but a line of another encoding in a file of lines
  // must not take the other lines with it.
  if (how == Unmarked::ByLine) return decodeUnmarked(bytes, how);
  if (how == Unmarked::Cut) bytes.remove_suffix(unfinishedUtf8Tail(bytes));
  return textFromUtf8(bytes);
}

}  // namespace

wxString textFromBytes(const std::string& bytes) {
  return decode(bytes, Unmarked::Whole).value_or(wxString());
}

wxString textFromCutBytes(const std::string& bytes) {
  return decode(bytes, Unmarked::Cut).value_or(wxString());
}

std::optional<wxString> textFromLineBytes(const std::string& bytes) {
  return decode(bytes, Unmarked::ByLine);
}

namespace {

// Bytes cut from the end of a text, with the byte before them, most likely begin inside a
// line: everything up to the first line end goes (only that byte when it is a line end).
void dropFirstLine(std::string& bytes) {
  const std::size_t lineEnd = bytes.find('\n');
  bytes.erase(0, lineEnd == std::string::npos ? bytes.size() : lineEnd + 1);
}

}  // namespace

wxString textFromTail(const RegularFileTail& tail, std::size_t maxBytes) {
  if (!tail.read()) return wxString();
  if (!tail.cut && tail.bytes.size() <= maxBytes) return textFromBytes(tail.bytes);
  // The byte before the kept ones tells whether they begin a line; the cut took any
  // byte-order mark with the head.
  std::string bytes = tail.bytes.size() > maxBytes
                          ? tail.bytes.substr(tail.bytes.size() - maxBytes - 1)
                          : tail.bytes;
  dropFirstLine(bytes);
  return decodeUnmarked(bytes, Unmarked::Cut);
}

wxString readTextFile(const wxString& path) {
  const std::size_t whole = std::string().max_size() - 1;
  return textFromTail(readRegularFileTail(path, whole + 1), whole);
}

wxString readTextFileTail(const wxString& path, std::size_t maxBytes) {
  return textFromTail(readRegularFileTail(path, maxBytes + 1), maxBytes);
}

wxString olderLinesNotice(std::uint64_t leftOutBytes) {
  return wxString::Format("[%llu bytes of older lines not shown]\n",
                          static_cast<unsigned long long>(leftOutBytes));
}

wxString newestLines(const wxString& text, std::size_t maxBytes) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.length() <= maxBytes) return text;
  // The notice can never say more bytes than the whole text has, so this is room enough.
  const std::size_t noticeRoom = olderLinesNotice(utf8.length()).length();
  if (noticeRoom >= maxBytes) return wxString();
  const std::size_t lines = maxBytes - noticeRoom;
  // One byte before the kept ones tells whether they begin a line.
  std::string bytes(utf8.data() + (utf8.length() - lines - 1), lines + 1);
  dropFirstLine(bytes);
  return olderLinesNotice(utf8.length() - bytes.size()) +
         wxString::FromUTF8(bytes.data(), bytes.size());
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

wxString oneLine(wxString text) {
  for (std::size_t i = 0; i < text.length(); ++i) {
    const wxUniChar::value_type c = wxUniChar(text[i]).GetValue();
    if (c < 32 || c == 127) text[i] = ' ';
  }
  return text;
}

wxString listedName(const wxString& name) { return oneLine(name).Trim(true).Trim(false); }

wxString jsonEscape(const wxString& text) {
  // Characters with a short escape of their own, and the letter that follows the backslash.
  const wxString named = "\"\\/\b\t\n\f\r";
  const wxString letters = "\"\\/btnfr";
  wxString escaped;
  // A character without a UTF-8 form would empty the whole document once it is written.
  for (const wxUniChar c : withReplacementCharacters(text)) {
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
  // Only shown: a name the locale cannot read must not keep the description (and with it a
  // "SUPPORT FILE" request) from being sent.
  const wxString userName = shownEnvironmentText("USER").value_or(wxString());
  char host[80];
  if (gethostname(host, sizeof host) != 0) return userName;
  host[sizeof host - 1] = '\0';
  return userName + "@" + shownTextFromSystem(host);
}

wxString operatingSystemDescription() {
  utsname system{};
  if (uname(&system) != 0) return wxString();
  return wxString::Format("%s %s %s", shownTextFromSystem(system.sysname),
                          shownTextFromSystem(system.release), shownTextFromSystem(system.machine));
}

wxString getSystemDescription() {
  return wxString::Format("Os: %s\r\nUser: %s\r\n", operatingSystemDescription(), userAtHost()) +
         wxString::Format("%s %s (Compiled: %s %s)\r\n", productName, kProductVersion, __DATE__,
                          __TIME__);
}

namespace {

wxString trimmed(const wxString& text) { return wxString(text).Trim(true).Trim(false); }

// The key itself when the object holds none of that text yet, else the first of "<key> #2",
// "<key> #3" and so on that it lacks; the object holds the result from then on.
wxString uniqueKey(std::set<wxString>& taken, const wxString& key) {
  wxString unique = key;
  for (unsigned number = 2; taken.count(unique) != 0; ++number) {
    unique = trimmed(wxString::Format("%s #%u", key, number));
  }
  taken.insert(unique);
  return unique;
}

// The listing's levels: hubs, their groups and the groups' devices.
constexpr int kLevels = 3;
// Where an item line of each level puts the first character of its name, after the
// autoconnect marker in column 0 and blanks.
constexpr std::size_t kNameColumn[kLevels] = {1, 4, 8};
// How far the lines of an item's report are indented, by the item's level.
constexpr std::size_t kReportIndent[kLevels] = {2, 6, 10};

// The labels of the hub, group and device reports.
const char* const kReportLabels[] = {
    "NAME",       "LOCALNAME",     "MODEL",         "VERSION",   "STATE",         "ADDRESS",
    "PORT",       "CONNECTED FOR", "CONNECTION ID", "INTERFACE", "SERIAL NUMBER", "AUTOCONNECT",
    "GROUP",      "PORTS",         "IN USE BY",     "VENDOR",    "VENDOR ID",     "PRODUCT",
    "PRODUCT ID", "SERIAL",        "PORT ON HUB",   "USB PATH",  "SPEED",
};

bool isMarker(wxUniChar c) { return c == ' ' || c == '*' || c == '+'; }

// A hub line ends with its address as " (<host>:<port>)", whatever its host and names hold, so
// no name a hub sends can keep its own line from being one. The LIST answer's first line has a
// hub line's columns and ends with the client id: it is left out only while that id does not
// end like an address ("desk (10.0.0.1:80)" makes it a hub line, with an empty object). LIST
// JSON converts the list without that line.
bool endsWithHubAddress(const wxString& line) {
  if (!line.EndsWith(")")) return false;
  const wxString inside = line.BeforeLast(')');
  const std::size_t colon = inside.rfind(':');
  if (colon == wxString::npos || inside.rfind(" (", colon) == wxString::npos) return false;
  wxString port = inside.Mid(colon + 1);
  if (port.StartsWith("-")) port.erase(0, 1);
  return !port.empty() &&
         std::all_of(port.begin(), port.end(), [](wxUniChar c) { return c >= '0' && c <= '9'; });
}

// The level of an item line, from its columns alone, so that no name can move its line to
// another level. A hub or group may have no name: its line then shows a blank where the name
// would start, followed by its local name's quote or its address's bracket. A device always
// has a name.
std::optional<int> itemColumnsLevel(const wxString& line) {
  if (line.empty() || !isMarker(line[0])) return std::nullopt;
  std::size_t column = 1;
  for (int level = 0; level < kLevels; ++level) {
    for (; column < kNameColumn[level]; ++column) {
      if (column >= line.length() || line[column] != ' ') return std::nullopt;
    }
    if (column >= line.length()) return std::nullopt;
    if (line[column] != ' ') return level;
    const bool nameless = level + 1 < kLevels && column + 1 < line.length() &&
                          (line[column + 1] == '"' || line[column + 1] == '(');
    if (nameless) return level;
  }
  return std::nullopt;
}

std::optional<int> itemLevel(const wxString& line) {
  const std::optional<int> level = itemColumnsLevel(line);
  if (level == 0 && !endsWithHubAddress(line)) return std::nullopt;
  return level;
}

struct ReportLine {
  wxString label;
  wxString value;
};

// A line of the report of an item of the level: that level's indent exactly, one of the
// reports' labels, then ": " and the value, or nothing after the colon.
std::optional<ReportLine> reportLine(const wxString& line, int level) {
  const std::size_t indent = kReportIndent[level];
  if (line.Left(indent) != wxString(' ', indent)) return std::nullopt;
  const wxString text = line.Mid(indent);
  const std::size_t colon = text.find(':');
  if (colon == wxString::npos || (colon + 1 < text.length() && text[colon + 1] != ' ')) {
    return std::nullopt;
  }
  const wxString label = text.Left(colon);
  const auto isLabel = [&](const char* known) { return label == known; };
  if (std::none_of(std::begin(kReportLabels), std::end(kReportLabels), isLabel)) {
    return std::nullopt;
  }
  return ReportLine{label, trimmed(text.Mid(colon + 1))};
}

}  // namespace

wxString listToJson(const wxString& listing) {
  // The objects still open, the whole listing's (level -1) first: each with its item's level
  // and the keys it holds.
  struct OpenObject {
    int level;
    std::set<wxString> keys;
  };
  std::vector<OpenObject> open{{-1, {}}};
  wxString json = "{";
  for (const wxString& line : wxStringTokenize(listing, "\n", wxTOKEN_STRTOK)) {
    if (const std::optional<int> level = itemLevel(line)) {
      // An item closes the items open at its own level and below it.
      while (open.back().level >= *level) {
        json << '}';
        open.pop_back();
      }
      std::set<wxString>& siblings = open.back().keys;
      if (!siblings.empty()) json << ',';
      if (*level == 0) json << '\n';
      json << '"' << jsonEscape(uniqueKey(siblings, trimmed(line.Mid(1).BeforeFirst('('))))
           << "\": {";
      open.push_back({*level, {}});
      continue;
    }
    // A report stands right under its item's line: a report line anywhere else, like a line of
    // no form the listing has, is left out.
    if (open.size() == 1) continue;
    if (const std::optional<ReportLine> member = reportLine(line, open.back().level)) {
      std::set<wxString>& keys = open.back().keys;
      const bool comma = !keys.empty();
      json << jsonPairs(uniqueKey(keys, member->label), member->value, comma);
    }
  }
  json << wxString('}', open.size() - 1) << "}\n";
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

std::optional<std::uint64_t> toWholeUnsigned64(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(utf8.data(), &end, 10);
  if (end == utf8.data() || *end != '\0' || errno == ERANGE) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::optional<std::uint32_t> toWholeUnsigned32(const wxString& text) {
  const auto value = toWholeUnsigned64(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::uint32_t toUnsignedAutoBase(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return static_cast<std::uint32_t>(std::strtoul(utf8.data(), nullptr, 0));
}
