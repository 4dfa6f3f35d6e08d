/*
 * Matches a peer's uid against ids that the one-argument overload reads afresh per call.
 */
#include "PeerTrust.h"

#include <unistd.h>

#include "core/SudoCaller.h"

bool trustsPeer(uid_t peer, uid_t effectiveUid, uid_t realUid, std::optional<uid_t> sudoCaller) {
  if (peer == 0 || peer == effectiveUid || peer == realUid) return true;
  // Unless the effective uid is 0, SUDO_UID counts for nothing.
  return effectiveUid == 0 && sudoCaller && peer == *sudoCaller;
}

bool trustsPeer(uid_t peer) {
  return trustsPeer(peer, geteuid(), getuid(), sudoId("SUDO_UID"));
}
