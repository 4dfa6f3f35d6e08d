/*
 * Finds folders through the environment, the user database and the C library, and makes typed
 * paths absolute. The home, the working folder and the values put into a path are decoded
 * strictly; when that fails, the caller gets an empty optional with the reason in whyNot. A typed
 * path has its variables replaced first, then its leading tilde, and is joined to the working
 * folder last, so a variable's value may itself begin with a tilde.
 */
#include "SystemPlaces.h"

#include <pwd.h>
#include <unistd.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RegularFileTail.h"
#include "SystemText.h"

namespace {

// Far more than the few lines the desktop's tool writes there.
constexpr std::size_t kLargestUserDirsFile = 64 * 1024;

// Writes whyNot only on failure; absolutePath relies on that to tell an unreadable home from an
// unknown user.
std::optional<wxString> readable(const std::string& bytes, const wxString& what, wxString& whyNot) {
  std::optional<wxString> text = textFromSystem(bytes);
  if (!text) whyNot = notTextReason(what, bytes);
  return text;
}

// The home folder the user database gives the entry of `user`, or of `name` when one is
// given; nothing when there is no such entry.
std::optional<std::string> databaseHome(uid_t user, const char* name = nullptr) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const int failed = name ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                          : getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
  // A missing entry is no error: the call returns 0 and leaves `found` null.
  if (failed != 0 || !found || !found->pw_dir) return std::nullopt;
  // pw_dir points into `buffer`, so the text is copied before that goes.
  return std::string(found->pw_dir);
}

// The home folder of the user named after "~"; nothing, without a reason, when the user
// database knows no such user.
std::optional<wxString> homeOf(const wxString& user, wxString& whyNot) {
  if (user.empty()) return homeFolder(whyNot);
  const std::optional<std::string> home = databaseHome(0, user.fn_str());
  if (!home) return std::nullopt;
  return readable(*home, "the home folder of the user " + user, whyNot);
}

bool isNameCharacter(wxUniChar character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '_';
}

// The text with the environment variables it names put in.
std::optional<wxString> withEnvironment(const wxString& typed, wxString& whyNot) {
  wxString result;
  const std::size_t length = typed.length();
  for (std::size_t at = 0; at < length; ++at) {
    const wxUniChar character = typed[at];
    // Only a backslash before "$" or "%" is dropped: "\$HOME" gives "$HOME" unexpanded, while
    // "a\b" keeps its backslash.
    if (character == '\\' && at + 1 < length && (typed[at + 1] == '$' || typed[at + 1] == '%')) {
      result += typed[++at];
      continue;
    }
    if (character != '$') {
      result += character;
      continue;
    }
    std::size_t nameStart = at + 1;
    wxUniChar closing = 0;
    if (nameStart < length && (typed[nameStart] == '{' || typed[nameStart] == '(')) {
      closing = typed[nameStart] == '{' ? '}' : ')';
      ++nameStart;
    }
    std::size_t nameEnd = nameStart;
    while (nameEnd < length && isNameCharacter(typed[nameEnd])) ++nameEnd;
    // For "${HOME}/x", nameStart is 2, nameEnd 6 and `end` 7, past the brace; `at` is then set to
    // 6 and the loop's own step reaches the slash.
    const bool closed = closing != 0 && nameEnd < length && typed[nameEnd] == closing;
    const std::size_t end = closed ? nameEnd + 1 : nameEnd;
    const wxString name = typed.Mid(nameStart, nameEnd - nameStart);
    // The name holds ASCII characters only, so ToAscii loses nothing. A lone "$" has an empty name
    // and is kept as typed.
    const char* value = name.empty() ? nullptr : std::getenv(name.ToAscii());
    if (value) {
      const std::optional<wxString> text =
          readable(value, "the environment variable " + name, whyNot);
      if (!text) return std::nullopt;
      // The value is not scanned again, so a "$" inside it stays.
      result += *text;
    } else {
      result += typed.Mid(at, end - at);
    }
    at = end - 1;
  }
  return result;
}

// The documents folder that the line of user-dirs.dirs names, when it names one that exists.
std::optional<wxString> namedDocumentsFolder(const std::string& line, const wxString& home) {
  const std::optional<wxString> text = textFromSystem(line);
  if (!text) return std::nullopt;
  wxString folder = text->AfterFirst('=');
  folder.Replace("$HOME", home);
  // Trimming comes before the quotes go, so blanks just inside them survive. With the home
  // /home/me, the value "$HOME/Papers" ends up as /home/me/Papers.
  folder.Trim(true).Trim(false);
  folder.Replace("\"", "");
  if (folder.empty() || !wxDirExists(folder)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<wxString> homeFolder(wxString& whyNot) {
  const char* home = std::getenv("HOME");
  if (home && *home) return readable(home, "HOME", whyNot);
  const std::optional<std::string> entry = databaseHome(getuid());
  if (!entry) return wxString("/");
  return readable(*entry,
                  wxString::Format("the home folder of user %lu in the user database",
                                   static_cast<unsigned long>(getuid())),
                  whyNot);
}

std::optional<wxString> workingFolder(wxString& whyNot) {
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit, so the buffer doubles until it does; any other error ends
  // the search with its reason.
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) {
      whyNot = wxString::Format("the working folder cannot be read: %s", std::strerror(errno));
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
  return readable(buffer.data(), "the working folder", whyNot);
}

std::optional<wxString> absolutePath(const wxString& path, wxString& whyNot) {
  wxString full = path;
  const std::size_t slash = path.find('/');
  if (path.StartsWith("~") && slash != wxString::npos) {
    // A separate string, because whyNot may already hold text from the caller and emptiness is the
    // test here.
    wxString unreadable;
    // For "~me/x" the slash is at 3 and the user is "me"; "~/x" gives an empty user, which homeOf
    // takes as the caller's own home.
    const std::optional<wxString> home = homeOf(path.Mid(1, slash - 1), unreadable);
    if (!unreadable.empty()) {
      whyNot = unreadable;
      return std::nullopt;
    }
    // A user the database does not know: the path stays as typed, relative to the working
    // folder (the framework would take any "~" first for absolute).
    full = home ? *home + path.Mid(slash) : "./" + path;
  }
  wxFileName name(full);
  wxString base;
  if (name.IsRelative()) {
    const std::optional<wxString> working = workingFolder(whyNot);
    if (!working) return std::nullopt;
    base = *working;
  }
  // Dots are resolved in the text alone, without following links: "/a/b/../c" becomes "/a/c" even
  // when b is a link.
  name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE, base);
  return name.GetFullPath();
}

std::optional<wxString> expandedPath(const wxString& typed, wxString& whyNot) {
  const std::optional<wxString> expanded = withEnvironment(typed, whyNot);
  if (!expanded) return std::nullopt;
  return absolutePath(*expanded, whyNot);
}

std::optional<wxString> documentsFolder(wxString& whyNot) {
  const std::optional<wxString> home = homeFolder(whyNot);
  if (!home) return std::nullopt;
  wxString configFolder = environmentText("XDG_CONFIG_HOME").value_or(wxString());
  if (configFolder.empty()) configFolder = *home + "/.config";
  const RegularFileTail file = readWholeRegularFile(configFolder + "/user-dirs.dirs",
                                                    kLargestUserDirsFile, linkPolicyForSettings());
  std::size_t start = 0;
  while (file.read() && start < file.bytes.size()) {
    std::size_t end = file.bytes.find('\n', start);
    if (end == std::string::npos) end = file.bytes.size();
    const std::string line = file.bytes.substr(start, end - start);
    start = end + 1;
    const std::size_t key = line.find_first_not_of(" \t");
    // 18 is the length of the key with its "=". Blanks before the key are allowed, and a line
    // commented out with "#" does not match.
    if (key == std::string::npos || line.compare(key, 18, "XDG_DOCUMENTS_DIR=") != 0) continue;
    // The first matching line decides, even when its folder does not exist.
    return namedDocumentsFolder(line, *home).value_or(*home);
  }
  return home;
}

wxString temporaryFolder() {
  for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
    const std::optional<wxString> folder = environmentText(variable);
    if (!folder || folder->empty() || !wxDirExists(*folder)) continue;
    // "/var/tmp//" has its last other character at 7 and gives "/var/tmp"; a name of slashes alone
    // gives "/".
    const std::size_t last = folder->find_last_not_of('/');
    return last == wxString::npos ? wxString("/") : folder->Left(last + 1);
  }
  return wxDirExists("/tmp") ? wxString("/tmp") : wxString(".");
}
