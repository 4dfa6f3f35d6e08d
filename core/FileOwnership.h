#pragma once
// Files and directories that the program makes for the person who runs it. Run as root
// through sudo with the settings in that person's home, the program must neither leave
// root-owned files behind there nor be led by a link the person planted to change the
// mode or owner of a file elsewhere. So whether a file goes to that person is decided from
// the folder the program actually opened, never from the text of a path: "~/link/.." names
// the home, but leads wherever the link's target lies.
#include <sys/types.h>
#include <wx/string.h>

#include <optional>

struct FileOwner {
  uid_t user;
  gid_t group;
};

// Creates the directory and every missing one above it, each new one with exactly the
// mode whatever the umask; existing directories are left as they are. Returns 0 when the
// directory exists afterwards, else the errno of the step that failed.
int makeDirectories(const wxString& directory, mode_t mode);

// makeDirectories, and each directory it creates goes to the sudo caller (through its own
// descriptor) when the folder it was made in is one that invokingUserOwningFolder hands over.
int makeDirectoriesForInvokingUser(const wxString& directory, mode_t mode);

// When the program runs as root through sudo, gives the file or directory at the path (and
// everything below a directory) to the sudo caller (SUDO_UID, SUDO_GID), but only when the
// folder that actually holds it (the path's folder opened, its links followed) is one that
// invokingUserOwningFolder hands over, and never through a symbolic link: a link there gets
// the new owner itself and is never entered. A last component "." or ".." changes nothing.
// Silent; anything else leaves ownership unchanged.
void chownToInvokingUser(const wxString& path);

// The owner that a file made in the open folder goes to: the sudo caller (SUDO_UID,
// SUDO_GID) when the program runs as root through sudo and the folder is that person's
// home directory or lies below it, as the folder actually lies: its parents are followed up
// through "..", which no link can redirect, until the home or the root directory. Nothing
// otherwise: the file then stays as it is made. Any thread.
std::optional<FileOwner> invokingUserOwningFolder(int folder);
