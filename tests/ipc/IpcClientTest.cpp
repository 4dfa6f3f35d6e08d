// The command-line client's road to a running instance, against scripted servers on the
// real socket path (the test runs with a private /tmp).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ipc/IpcClient.h"

namespace {

// Listens on the socket path and answers each request once with `answer` (or holds the
// connection open without answering when `silent`).
class ScriptedServer {
 public:
  ScriptedServer() {
    mkdir(kIpcSocketDirectory, 01777);
    chmod(kIpcSocketDirectory, 01777);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", ipcSocketPath().utf8_str().data());
    unlink(address.sun_path);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 5) != 0) {
      ADD_FAILURE() << "cannot listen on " << address.sun_path;
    }
    chmod(address.sun_path, 0777);  // as a real instance does: every local user may connect
  }
  ~ScriptedServer() {
    shutdown(listener, SHUT_RDWR);
    close(listener);
    if (worker.joinable()) worker.join();
    unlink(ipcSocketPath().utf8_str().data());
  }
  void serveOnce(std::string answer, bool silent = false) {
    worker = std::thread([this, answer, silent] {
      const int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      char byte = 0;
      while (read(connection, &byte, 1) == 1 && byte != '\x04') received.push_back(byte);
      if (silent) {
        char ignored;
        while (read(connection, &ignored, 1) > 0) {
        }
      } else {
        write(connection, answer.data(), answer.size());
      }
      close(connection);
    });
  }
  std::string received;

 private:
  int listener = -1;
  std::thread worker;
};

// The socket path is fixed under /tmp: these tests run only where in_private_tmp.sh gave
// them a /tmp of their own, never against the machine's.
class IpcClient : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_TMP")) GTEST_SKIP() << "needs a private /tmp (run through ctest)";
  }
};

}  // namespace

TEST_F(IpcClient, SendsTheRequestAndReadsTheWholeAnswer) {
  ScriptedServer server;
  const std::string answer = "OK \xE2\x9C\x93 " + std::string(3000, 'x');
  server.serveOnce(answer);
  wxString reply, error;
  EXPECT_EQ(sendIpcRequest(wxString::FromUTF8("LIST \xC3\xA9"), reply, error), IpcOutcome::Answered);
  EXPECT_EQ(reply, wxString::FromUTF8(answer.c_str()));
}

TEST_F(IpcClient, TellsNoServiceTimeOutAndOverlongAnswersApart) {
  wxString reply = "kept", error;
  unlink(ipcSocketPath().utf8_str().data());
  EXPECT_EQ(sendIpcRequest("IS SERVICE", reply, error), IpcOutcome::NoService);
  EXPECT_TRUE(error.StartsWith("IPC client AF_UNIX connect error ")) << error;
  EXPECT_EQ(reply, "kept");
  {
    ScriptedServer server;
    server.serveOnce("", true);
    EXPECT_EQ(sendIpcRequest("IS SERVICE", reply, error, std::chrono::milliseconds(200)),
              IpcOutcome::TimedOut);
  }
  {
    ScriptedServer server;
    server.serveOnce(std::string(1048576, 'a'));
    EXPECT_EQ(sendIpcRequest("LIST", reply, error), IpcOutcome::Answered);
    EXPECT_EQ(reply.length(), 1048576u);
  }
  {
    ScriptedServer server;
    server.serveOnce(std::string(1048577, 'a'));
    reply = "kept";
    EXPECT_EQ(sendIpcRequest("LIST", reply, error), IpcOutcome::TooLong);
    EXPECT_EQ(reply, "kept");
  }
}

TEST_F(IpcClient, DistrustsAServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  // A root caller trusts any server (it may drive another user's service); an ordinary
  // caller must not take answers from a stranger's socket. Both sides run as "nobody"
  // and a second user here.
  mkdir(kIpcSocketDirectory, 01777);
  chmod(kIpcSocketDirectory, 01777);
  const pid_t server = fork();
  if (server == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    ScriptedServer stranger;
    stranger.serveOnce("TRUE");
    pause();
    _exit(0);
  }
  const pid_t client = fork();
  if (client == 0) {
    if (setgid(65533) != 0 || setuid(65533) != 0) _exit(2);
    for (int attempt = 0; attempt < 500; ++attempt) {
      wxString reply, error;
      const IpcOutcome outcome = sendIpcRequest("IS SERVICE", reply, error);
      if (error.StartsWith("IPC client AF_UNIX connect error")) {
        usleep(10000);
        continue;
      }
      _exit(outcome == IpcOutcome::NoService && reply.empty() ? 0 : 1);
    }
    _exit(3);
  }
  int status = 0;
  waitpid(client, &status, 0);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
