#pragma once
#include <chrono>
#include <string>
#include <vector>

// A program that a step of the start runs and waits for (the kernel's module loader), in a
// process group of its own, reading nothing (/dev/null), with its output discarded and the signals
// this process ignores back at their defaults. The wait ends at `limit`, and at once when an exit
// signal has come (ProgramStart): the whole group is then killed, the program's own children with
// it, and a program still there shortly after (stuck in the kernel, where not even SIGKILL ends it)
// is not waited for any longer. Each of those ends is logged. The end is polled for in short steps
// rather than waited for on a process descriptor, which a kernel before 5.3 or a sandbox's
// system-call filter may refuse: the bound holds everywhere. Main thread.
//
// command: the program's path, then its arguments (the first of them its name). Gives its
// wait status (a killed one's too), the error number when it could not be started, or -1 when
// it was not run (an exit signal had come) or was left behind.
int runBoundedChild(const std::string& path, const std::vector<std::string>& command,
                    std::chrono::milliseconds limit);
