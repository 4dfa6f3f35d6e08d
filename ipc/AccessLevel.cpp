/*
 * Tests two identities independently and ORs their bits, so both can apply.
 */
#include "AccessLevel.h"

int accessLevel(uid_t peerUid, uid_t realUid, uid_t effectiveUid) {
  int level = 0;
  if (peerUid == realUid || peerUid == effectiveUid) level |= kAccessEngineUser;
  if (peerUid == 0) level |= kAccessRoot;
  return level;
}
