// Signals reach the application as exit requests through the real entry point.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The entry-point program with its standard output on a pipe.
class EntryProgram {
 public:
  // A null firstArgument ends the execl() argument list early, so the program then starts without
  // arguments.
  explicit EntryProgram(const char* exitAfter, const char* firstArgument = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      setenv("RMXU_EXIT_AFTER", exitAfter, 1);
      execl(RMXU_SIGNAL_ENTRY_PROGRAM, RMXU_SIGNAL_ENTRY_PROGRAM, firstArgument,
            static_cast<char*>(nullptr));
      // Reached only when execl() has failed; _exit() skips the exit handlers the child copied
      // from the test program.
      _exit(127);
    }
    // With this write end still open in the parent, read() would not report end of file once the
    // program has ended.
    close(fds[1]);
    output = fds[0];
  }
  ~EntryProgram() {
    // A result of 0 means the program still runs, as after a failed assertion; it is then killed
    // and reaped. After wait() pid is -1 and nothing is left to do.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(output);
  }
  // Reads until the text has appeared (bounded); true when it did.
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The text collected so far is searched first, so a line that came in with an earlier chunk
    // counts without another read.
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd entry{output, POLLIN, 0};
      // Waiting in slices of 100 ms brings the loop back to the deadline check even when the
      // program stays silent.
      if (poll(&entry, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(output, buffer, sizeof buffer);
      if (got <= 0) return seen.find(text) != std::string::npos;
      seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  // Call this only before wait(), which sets pid to -1, a value kill() does not take as a single
  // process.
  void signal(int number) { kill(pid, number); }
  std::string seen;

 private:
  pid_t pid = -1;
  int output = -1;
};

}  // namespace

TEST(SignalEntry, EachSigtermIsOneExitRequestWithoutConfirmation) {
  EntryProgram program("2");
  ASSERT_TRUE(program.waitFor("ready\n"));
  program.signal(SIGTERM);
  // The next signal is sent only after this report, so the two requests cannot run together.
  ASSERT_TRUE(program.waitFor("exit request 1 confirm=0\n"));
  program.signal(SIGQUIT);
  ASSERT_TRUE(program.waitFor("exit request 2 confirm=0\n"));
  const int status = program.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);  // the kept status, not the framework's result
  EXPECT_EQ(program.seen.find("Ctrl-C"), std::string::npos);
}

TEST(SignalEntry, TheThirdInterruptEndsTheProcessAtOnce) {
  // The request count is 1 at its first comparison and so never equals 0: only a signal ends this
  // program.
  EntryProgram program("0");
  ASSERT_TRUE(program.waitFor("ready\n"));
  program.signal(SIGINT);
  ASSERT_TRUE(program.waitFor("exit request 1 confirm=0\n"));
  program.signal(SIGINT);
  ASSERT_TRUE(program.waitFor("exit request 2 confirm=0\n"));
  EXPECT_NE(program.seen.find("Received Ctrl-C, shutting down Manager, closing connections.\n"),
            std::string::npos);
  program.signal(SIGINT);
  const int status = program.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(SignalEntry, DebugReportsAssertionsAndCarriesOn) {
  // The child copies the environment at fork, so the variable is set before construction and
  // removed right after it.
  setenv("RMXU_TRIGGER_ASSERT", "1", 1);
  EntryProgram program("0", "--debug");
  unsetenv("RMXU_TRIGGER_ASSERT");
  ASSERT_TRUE(program.waitFor("checked on purpose"));
  const int status = program.wait();
  ASSERT_TRUE(WIFEXITED(status));  // the handler returns; the program goes on and ends
  // wait() reads no output, so these checks see what waitFor() had collected when the message
  // appeared.
  EXPECT_EQ(program.seen.rfind("Debug enabled.\n", 0), 0u) << program.seen;
  EXPECT_NE(program.seen.find("assert:"), std::string::npos) << program.seen;
  EXPECT_NE(program.seen.find("SignalEntryProgram.cpp,"), std::string::npos) << program.seen;
  EXPECT_NE(program.seen.find(",OnInit,"), std::string::npos) << program.seen;
}
