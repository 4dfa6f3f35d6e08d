#pragma once
// A scripted command service (testbed/scripted_command_server) on the fixed socket path while
// the object lives; only inside the private /tmp of tests/support/in_private_tmp.sh. The test
// names the program's path in RMXU_SCRIPTED_SERVER. Main thread of a test.
#include <sys/types.h>

#include <string>

#include "testbed/support/TempDir.h"

class ScriptedService {
 public:
  // The script's lines are "<request>\t<answer>", as the server reads them.
  explicit ScriptedService(const std::string& script);
  ~ScriptedService() { end(); }
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // Kills the server at once (a service that dies).
  void end();
  // How many times the request was made.
  int requestsOf(const std::string& request) const;
  // Every request made, each followed by a line feed.
  std::string record() const;

 private:
  TempDir directory;
  pid_t pid = 0;
};
