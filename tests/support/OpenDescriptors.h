#pragma once
#include <dirent.h>

#include <cstddef>

// How many descriptors this process has open, for tests that check that nothing leaks.
inline std::size_t openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (!directory) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;  // the directory's own
}
