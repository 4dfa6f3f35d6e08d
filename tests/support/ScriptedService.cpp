/*
 * Starts the server program on a script file, waits for its socket, and reads the requests back
 * from the record file that the server is given.
 */
#include "ScriptedService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcesses.h"

extern char** environ;

namespace {

const std::string kSocket = "/tmp/rmxu_ipc/socket";

}  // namespace

ScriptedService::ScriptedService(const std::string& script) {
  TempDir::write(directory.file("script"), wxString::FromUTF8(script));
  // A socket left behind would end the wait below before the new server is ready.
  unlink(kSocket.c_str());
  const std::string scriptPath(directory.file("script").utf8_str());
  const std::string recordPath(directory.file("record").utf8_str());
  std::string program = RMXU_SCRIPTED_SERVER;
  char* argv[] = {program.data(), const_cast<char*>(scriptPath.c_str()),
                  const_cast<char*>(recordPath.c_str()), nullptr};
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  struct stat info {};
  EXPECT_TRUE(e2e::waitUntil([&] { return stat(kSocket.c_str(), &info) == 0; }));
}

void ScriptedService::end() {
  // Makes a second call harmless, as when the destructor follows an explicit end(); kill with pid
  // 0 would signal the test's own process group.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  e2e::reap(pid);
  pid = 0;
  // A killed server cannot remove its socket itself.
  unlink(kSocket.c_str());
}

std::string ScriptedService::record() const {
  return e2e::readFile(std::string(directory.file("record").utf8_str()));
}

int ScriptedService::requestsOf(const std::string& request) const {
  const std::string all = record();
  int count = 0;
  for (std::size_t at = 0; (at = all.find(request + "\n", at)) != std::string::npos; at += request.size()) {
    // Counts whole lines only: "LIST" is not found in "XLIST\n".
    if (at == 0 || all[at - 1] == '\n') ++count;
  }
  return count;
}
