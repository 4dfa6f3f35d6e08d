#pragma once
// One shell command line, run the way the C library's system() runs it: "/bin/sh -c" in a
// child that shares the engine's user, environment and working directory. Unlike system(),
// the child inherits no other descriptor of the engine (sockets, the settings file) and
// starts with every signal at its default action and none blocked, whatever the engine
// itself ignores or blocks (it ignores SIGPIPE).
//
// Two forms:
// - run(): the child shares the engine's standard streams and is waited for without a time
//   limit of its own (client hooks: the user's command decides how long it runs).
// - capture(): the child's standard output comes back through a pipe, its standard error is
//   discarded, and it runs in a process group of its own; at the deadline the whole group
//   (the shell and whatever it started) is killed. Output beyond the limit is read and
//   dropped, so a chatty command still ends on its own rather than stalling on a full pipe.
//
// Threads: any; both forms block the calling thread until the command ends (capture() at
// most until its deadline, plus up to five seconds for the killed shell to end; one that
// does not is logged and left unreaped rather than waited for).
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <string>

class ShellCommand {
 public:
  struct Captured {
    // The shell's wait status as system() would return it; -1 when no shell could be
    // started or it was killed at the deadline.
    int status = -1;
    bool timedOut = false;
    // Standard output, cut at the limit.
    std::string output;
  };

  explicit ShellCommand(const wxString& commandLine) : command(commandLine) {}

  // The shell's wait status as system() would return it; -1 when no shell could be started.
  int run() const;
  Captured capture(std::size_t outputLimit, std::chrono::steady_clock::time_point deadline) const;

 private:
  wxString command;
};
