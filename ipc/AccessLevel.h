#pragma once
#include <sys/types.h>

// Bits of a command caller's access level.
constexpr int kAccessEngineUser = 2;  // the caller runs as the engine's real or effective user
constexpr int kAccessRoot = 1;        // the caller is root

// The access level of a caller running as `peerUid`, for an engine whose real and
// effective user ids are given: 3 root's own engine, 2 the engine's user, 1 root calling
// another user's engine, 0 anyone else. Pure.
int accessLevel(uid_t peerUid, uid_t realUid, uid_t effectiveUid);
