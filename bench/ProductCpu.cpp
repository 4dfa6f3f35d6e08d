/*
 * Sums the run time of this process's threads from procfs, leaving some out by thread id or name.
 */
#include "bench/ProductCpu.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string taskFile(const std::string& task, const char* name) {
  std::ifstream file("/proc/self/task/" + task + "/" + name);
  std::string text;
  std::getline(file, text);
  return text;
}

}  // namespace

double productCpuSeconds() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  // On Linux the main thread's id equals the process id.
  const std::string main = std::to_string(getpid());
  double nanoseconds = 0;
  while (const dirent* entry = readdir(tasks)) {
    const std::string task = entry->d_name;
    if (task == "." || task == ".." || task == main) continue;
    if (taskFile(task, "comm").rfind("tb-", 0) == 0) continue;
    // schedstat: time on a core, time waiting for one, slices; the first in nanoseconds.
    const std::string schedstat = taskFile(task, "schedstat");
    // A thread may end after readdir lists it, which leaves the text empty. A line "1500000000 20
    // 3" adds 1.5 s.
    if (!schedstat.empty()) nanoseconds += std::stod(schedstat.substr(0, schedstat.find(' ')));
  }
  closedir(tasks);
  return nanoseconds / 1e9;
}
