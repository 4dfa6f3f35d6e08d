#include "FileOwnership.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "SudoCaller.h"

namespace {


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

void chownEntry(int parent, const char* name, const FileOwner& owner);

// Takes over the directory descriptor.
void chownContents(int directory, const FileOwner& owner) {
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
void chownEntry(int parent, const char* name, const FileOwner& owner) {
  std::ignore = fchownat(parent, name, owner.user, owner.group, AT_SYMLINK_NOFOLLOW);
  const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory >= 0) chownContents(directory, owner);
}

// Goes down the path one component at a time, each relative to the descriptor of the one
// above. A directory it creates is opened without following a link before its mode is set
// and the rest is made below that descriptor: a link swapped in for the new directory fails
// the open instead of receiving the mode or the rest of the path. Existing components are
// followed as they are, links included. firstCreated receives the path of the first
// directory created.
int makeMissing(const wxString& directory, mode_t mode, wxString& firstCreated) {
  const wxScopedCharBuffer path = directory.fn_str();
  if (!directory.empty() && path.length() == 0) return EILSEQ;
  const std::string text = path.length() ? path.data() : "";
  int current = open(text.rfind('/', 0) == 0 ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return errno;
  int error = 0;
  for (std::size_t start = 0; start < text.size() && error == 0;) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const bool created = mkdirat(current, name.c_str(), mode) == 0;
    if (!created && errno != EEXIST) {
      error = errno;
      break;
    }
    if (created && firstCreated.empty()) {
      firstCreated = wxString(text.substr(0, end).c_str(), *wxConvFileName);
    }
    const int next = openat(current, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (created ? O_NOFOLLOW : 0));
    if (next < 0 || (created && fchmod(next, mode) != 0)) error = errno;
    close(current);
    current = next;
  }
  if (current >= 0) close(current);
  return error;
}

}  // namespace

namespace {

// Where a file at `path` stands below the sudo caller's home: the directory that holds it,
// relative to the home, and the name it has there. Nothing when the program does not run as
// root through sudo, or the path lies outside that home. The last component stays as it is,
// so that a link there is judged by where it stands and not by where it points.
struct PlaceInHome {
  FileOwner owner;
  std::filesystem::path home;
  std::filesystem::path relativeDirectory;
  std::filesystem::path name;
};

std::optional<PlaceInHome> placeInInvokingUsersHome(const wxString& path) {
  if (geteuid() != 0 || path.empty()) return std::nullopt;
  const std::optional<id_t> user = sudoId("SUDO_UID");
  const std::optional<id_t> group = sudoId("SUDO_GID");
  if (!user || !group) return std::nullopt;
  std::filesystem::path home = homeDirectory(*user);
  if (home.empty()) return std::nullopt;

  std::error_code error;
  std::filesystem::path target =
      std::filesystem::absolute(path.fn_str().data(), error).lexically_normal();
  if (error) return std::nullopt;
  if (!target.has_filename()) target = target.parent_path();
  const std::filesystem::path parent = std::filesystem::canonical(target.parent_path(), error);
  if (error || !target.has_filename()) return std::nullopt;
  std::filesystem::path relative = parent.lexically_relative(home);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return PlaceInHome{{*user, *group}, std::move(home), std::move(relative), target.filename()};
}

}  // namespace

std::optional<FileOwner> invokingUserOwning(const wxString& path) {
  const std::optional<PlaceInHome> place = placeInInvokingUsersHome(path);
  if (!place) return std::nullopt;
  return place->owner;
}

void chownToInvokingUser(const wxString& path) {
  const std::optional<PlaceInHome> place = placeInInvokingUsersHome(path);
  if (!place) return;
  const int directory = openBelow(place->home, place->relativeDirectory);
  if (directory < 0) return;
  chownEntry(directory, place->name.c_str(), place->owner);
  close(directory);
}

int makeDirectories(const wxString& directory, mode_t mode) {
  wxString firstCreated;
  return makeMissing(directory, mode, firstCreated);
}

int makeDirectoriesForInvokingUser(const wxString& directory, mode_t mode) {
  wxString firstCreated;
  const int error = makeMissing(directory, mode, firstCreated);
  if (!firstCreated.empty()) chownToInvokingUser(firstCreated);
  return error;
}
