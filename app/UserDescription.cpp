/*
 * Turns a user id into message text by looking up its account name in the password database.
 */
#include "UserDescription.h"

#include <pwd.h>

#include <vector>

#include "core/SystemText.h"

wxString userDescription(uid_t user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An id without an account gives 0 with found left null, so both are tested.
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return wxString::Format("user %lu", static_cast<unsigned long>(user));
  }
  return wxString::Format("user %s (%lu)", shownTextFromSystem(found->pw_name),
                          static_cast<unsigned long>(user));
}
