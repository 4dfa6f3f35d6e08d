#pragma once
#include <sys/types.h>

#include <optional>

// Whose command socket and whose engine lock a process believes: its own user's and root's.
// A root process run through sudo also believes the person who ran it (SUDO_UID), whose
// engine it is there to drive. Any other user's socket could be an impostor's, which would
// collect the device passwords and client ids sent to it, and another user's lock is no
// engine this process may count on. Pure.
bool trustsPeer(uid_t peer, uid_t effectiveUid, uid_t realUid, std::optional<uid_t> sudoCaller);

// trustsPeer with this process's own ids and its SUDO_UID. Any thread.
bool trustsPeer(uid_t peer);
