#include "UserDescription.h"

#include <pwd.h>

#include <vector>

wxString userDescription(uid_t user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return wxString::Format("user %lu", static_cast<unsigned long>(user));
  }
  return wxString::Format("user %s (%lu)", wxString(found->pw_name, *wxConvFileName),
                          static_cast<unsigned long>(user));
}
