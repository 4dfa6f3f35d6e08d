#pragma once
// Files and directories that the program makes for the person who runs it. Run as root
// through sudo with the settings in that person's home, the program must neither leave
// root-owned files behind there nor be led by a link the person planted to change the
// mode or owner of a file elsewhere.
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

// makeDirectories, then the directories it created go to the sudo caller as
// chownToInvokingUser gives them.
int makeDirectoriesForInvokingUser(const wxString& directory, mode_t mode);

// When the program runs as root through sudo, gives the path (and everything below it)
// to the sudo caller (SUDO_UID, SUDO_GID), but only inside that user's home directory
// and never through a symbolic link. Silent; anything else leaves ownership unchanged.
void chownToInvokingUser(const wxString& path);

// The owner that chownToInvokingUser would give a file at this path (whether it exists or
// not), for a file the caller makes itself and hands over through its descriptor; nothing
// when the file is to stay as it is made.
std::optional<FileOwner> invokingUserOwning(const wxString& path);
