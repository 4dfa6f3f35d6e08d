/*
 * Removes entries by value while the rest keep their arrival order: one match at a time, or a
 * whole connection at once.
 */
#include "QualifiedItemList.h"

#include <algorithm>

bool QualifiedItemList::takeFirst(std::uint32_t number, std::uint16_t connectionId) {
  // Number and connection must both match; of duplicates only the oldest goes.
  const auto found = std::find(entries.begin(), entries.end(), Entry{number, connectionId});
  if (found == entries.end()) return false;
  entries.erase(found);
  return true;
}

void QualifiedItemList::purgeConnection(std::uint16_t connectionId) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const Entry& entry) { return entry.second == connectionId; }),
                entries.end());
}
