#include "FileOwnership.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "RegularFileTail.h"
#include "SudoCaller.h"
#include "UniqueDescriptor.h"

namespace {

// Deeper than any path the system can open.
constexpr int kDeepestFolder = 4096;

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The user's home directory as the system names it (a link on the way to it is the
// administrator's, and followed); nothing when unknown, and when it is the root directory,
// which would put the whole system "inside" it.
std::optional<struct stat> homeDirectory(uid_t user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  struct stat home {};
  struct stat root {};
  if (stat(found->pw_dir, &home) != 0 || !S_ISDIR(home.st_mode) || stat("/", &root) != 0 ||
      sameFile(home, root)) {
    return std::nullopt;
  }
  return home;
}

// Whether the open folder is the home or lies below it. Its parents are opened one above the
// other through "..", each the folder the one below actually lies in, until the home or the
// root directory (the one that is its own parent).
bool liesInHome(int folder, const struct stat& home) {
  UniqueDescriptor current(openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < kDeepestFolder && current.get() >= 0; ++level) {
    struct stat here {};
    if (fstat(current.get(), &here) != 0) return false;
    if (sameFile(here, home)) return true;
    UniqueDescriptor parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (parent.get() < 0 || fstat(parent.get(), &above) != 0 || sameFile(above, here)) return false;
    current.reset(parent.release());
  }
  return false;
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

enum class HandOver { No, ToInvokingUser };

// Goes down the path one component at a time, each relative to the descriptor of the one
// above. A directory it creates is opened without following a link before its mode (and
// its owner) is set and the rest is made below that descriptor: a link swapped in for the
// new directory fails the open instead of receiving the mode or the rest of the path.
// Existing components are followed as they are, links included.
int makeMissing(const wxString& directory, mode_t mode, HandOver handOver) {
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
    const int next = openat(current, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (created ? O_NOFOLLOW : 0));
    if (next < 0 || (created && fchmod(next, mode) != 0)) error = errno;
    if (next >= 0 && created && handOver == HandOver::ToInvokingUser) {
      // Decided by the folder it was made in, as that folder actually lies.
      if (const std::optional<FileOwner> owner = invokingUserOwningFolder(current)) {
        std::ignore = fchown(next, owner->user, owner->group);
      }
    }
    close(current);
    current = next;
  }
  if (current >= 0) close(current);
  return error;
}

}  // namespace

std::optional<FileOwner> invokingUserOwningFolder(int folder) {
  if (geteuid() != 0 || folder < 0) return std::nullopt;
  const std::optional<id_t> user = sudoId("SUDO_UID");
  const std::optional<id_t> group = sudoId("SUDO_GID");
  if (!user || !group) return std::nullopt;
  const std::optional<struct stat> home = homeDirectory(*user);
  if (!home || !liesInHome(folder, *home)) return std::nullopt;
  return FileOwner{*user, *group};
}

void chownToInvokingUser(const wxString& path) {
  wxString place = path;
  while (place.length() > 1 && place.EndsWith("/")) place.RemoveLast();
  std::string name;
  RegularFileTail::Outcome outcome = RegularFileTail::Outcome::Failed;
  int error = 0;
  const UniqueDescriptor folder(openFolderOfFile(place, LinkInPlace::Follow, name, outcome, error));
  if (folder.get() < 0 || name == "." || name == "..") return;
  if (const std::optional<FileOwner> owner = invokingUserOwningFolder(folder.get())) {
    chownEntry(folder.get(), name.c_str(), *owner);
  }
}

int makeDirectories(const wxString& directory, mode_t mode) {
  return makeMissing(directory, mode, HandOver::No);
}

int makeDirectoriesForInvokingUser(const wxString& directory, mode_t mode) {
  return makeMissing(directory, mode, HandOver::ToInvokingUser);
}
