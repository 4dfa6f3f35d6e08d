/*
 * Finds out whether this process has a mount namespace apart from the machine's, by comparing link
 * texts read from /proc. Reading and judging are separate functions, so the verdict depends on two
 * strings alone. A link that cannot be read counts as a problem too.
 */
#include "testbed/vhcisim/VhciMountNamespace.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace {

pid_t parentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

}  // namespace

std::string mountNamespaceOf(pid_t pid) {
  char target[128];
  const std::string link = "/proc/" + std::to_string(pid) + "/ns/mnt";
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

std::string referenceMountNamespace() {
  const std::string init = mountNamespaceOf(1);
  if (!init.empty()) return init;
  std::string oldest;
  // Each readable link replaces the one before, so the last one kept belongs to the oldest
  // ancestor. The walk stops at pid 1, or at the 0 that parentOf returns when a status file cannot
  // be read.
  for (pid_t pid = getpid(); pid > 1; pid = parentOf(pid)) {
    const std::string found = mountNamespaceOf(pid);
    if (!found.empty()) oldest = found;
  }
  return oldest;
}

std::string sharedMountNamespaceProblem(const std::string& own, const std::string& reference) {
  if (own.empty() || reference.empty()) {
    return "cannot read the mount namespaces to compare (/proc/<pid>/ns/mnt)";
  }
  if (own == reference) {
    return "refusing to mount in the machine's own mount namespace (" + own +
           "); run inside `unshare -m --propagation private`";
  }
  return {};
}

std::string mountNamespaceProblem() {
  return sharedMountNamespaceProblem(mountNamespaceOf(getpid()), referenceMountNamespace());
}
