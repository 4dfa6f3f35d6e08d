// The command-line client's road to a running instance, against scripted servers on the
// real socket path (the test runs with a private /tmp).
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramStart.h"
#include "core/SignalBridge.h"
#include "ipc/IpcClient.h"
#include "ipc/PeerTrust.h"

namespace {

// Listens on the socket path and plays one scripted part per connection. A client blocked
// on it is freed by stop(), which closes the listener and every connection it holds.
class ScriptedServer {
 public:
  explicit ScriptedServer(int backlog = 5) {
    mkdir(kIpcSocketDirectory, 01777);
    chmod(kIpcSocketDirectory, 01777);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    listener = listening;
    const sockaddr_un address = socketAddress();
    unlink(address.sun_path);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, backlog) != 0) {
      ADD_FAILURE() << "cannot listen on " << address.sun_path;
    }
    chmod(address.sun_path, 0777);  // as a real instance does: every local user may connect
  }
  ~ScriptedServer() {
    stop();
    unlink(ipcSocketPath().utf8_str().data());
  }
  // Answers one request with `answer`, or holds the connection open without answering
  // when `silent`.
  void serveOnce(std::string answer, bool silent = false) {
    runOnNextConnection([this, answer, silent](int connection) {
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
  // Answers every request with `answer` until stopped.
  void serveEvery(std::string answer) {
    worker = std::thread([listening = listener.load(), answer] {
      for (;;) {
        const int connection = accept(listening, nullptr, nullptr);
        if (connection < 0) return;
        char byte = 0;
        while (read(connection, &byte, 1) == 1 && byte != '\x04') {
        }
        // A client that refused the server has gone already.
        send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(connection);
      }
    });
  }
  // Runs `script` on the next accepted connection, on the server's thread; the script
  // closes the connection.
  void runOnNextConnection(std::function<void(int connection)> script) {
    worker = std::thread([listening = listener.load(), script] {
      const int connection = accept(listening, nullptr, nullptr);
      if (connection >= 0) script(connection);
    });
  }
  // Accepts one connection and never reads from it.
  void acceptAndIgnore() {
    runOnNextConnection([this](int connection) { ignoredConnection = connection; });
  }
  // Fills the listen queue with connections nobody accepts, as a stuck instance's queue
  // fills; false when it would not fill.
  bool fillListenQueue() {
    const sockaddr_un address = socketAddress();
    for (int attempt = 0; attempt < 64; ++attempt) {
      const int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        queued.push_back(waiting);
        continue;
      }
      const bool full = errno == EAGAIN;
      close(waiting);
      return full;
    }
    return false;
  }
  int listeningSocket() const { return listener.load(); }
  // Ends listening as a dying process does: the socket file stays, connections still in the
  // listen queue are reset. Any thread.
  void closeListener() {
    const int listening = listener.exchange(-1);
    if (listening < 0) return;
    shutdown(listening, SHUT_RDWR);
    close(listening);
  }
  // Waits until a connection is queued on the listener; false after the guard.
  bool waitForQueuedConnection(std::chrono::milliseconds guard) const {
    pollfd entry{listener.load(), POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(guard.count())) == 1;
  }
  void stop() {
    closeListener();
    if (worker.joinable()) worker.join();
    if (ignoredConnection >= 0) close(ignoredConnection);
    ignoredConnection = -1;
    for (const int waiting : queued) close(waiting);
    queued.clear();
  }
  std::string received;

 private:
  static sockaddr_un socketAddress() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", ipcSocketPath().utf8_str().data());
    return address;
  }

  std::atomic<int> listener{-1};
  std::thread worker;
  int ignoredConnection = -1;
  std::vector<int> queued;
};

struct RequestResult {
  IpcOutcome outcome;
  wxString answer;
  wxString error;
};

// Sends the request from a thread of its own, so that a client stuck on the server fails
// the test instead of hanging it: past `hangGuard` the server is stopped, which frees it.
RequestResult requestWithHangGuard(ScriptedServer& server, const std::string& request,
                                   std::optional<std::chrono::milliseconds> limit,
                                   std::chrono::milliseconds hangGuard) {
  // Converted here: a long request's conversion is slow under the sanitizers and is not
  // what the guard watches.
  const wxString text = wxString::FromUTF8(request.data(), request.size());
  auto pending = std::async(std::launch::async, [&text, limit] {
    RequestResult result{IpcOutcome::Answered, "kept", ""};
    result.outcome = sendIpcRequest(text, result.answer, result.error, limit);
    return result;
  });
  if (pending.wait_for(hangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "the request was still running after " << hangGuard.count() << " ms";
    server.stop();
  }
  return pending.get();
}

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
  const std::string longAnswer = "OK \xE2\x9C\x93 " + std::string(3000, 'x');
  // No byte is special in an answer: it ends where the server closes the connection.
  for (const std::string& answer : {longAnswer, std::string("\x04"), std::string()}) {
    SCOPED_TRACE(answer.size());
    ScriptedServer server;
    server.serveEvery(answer);
    wxString reply = "kept", error;
    EXPECT_EQ(sendIpcRequest(wxString::FromUTF8("LIST \xC3\xA9"), reply, error), IpcOutcome::Answered)
        << error;
    EXPECT_EQ(reply, wxString::FromUTF8(answer.data(), answer.size()));
  }
}

// A connection that ends with no byte is the empty answer of a server that still listens,
// or an engine that died while it worked on the request: the client asks the socket path,
// sending nothing, and only a live listener makes it the empty answer.
TEST_F(IpcClient, AConnectionClosedWithNoByteIsAnAnswerOnlyWhileTheServerListens) {
  const char* const noAnswer =
      "IPC client AF_UNIX read error: the server closed the connection without an answer";
  const auto readRequest = [](int connection) {
    char byte = 0;
    while (read(connection, &byte, 1) == 1 && byte != '\x04') {
    }
  };
  const struct {
    const char* server;
    std::function<void(ScriptedServer& server, int connection, std::string& probed)> script;
    bool answered;
  } cases[] = {
      {"closes and goes on listening",
       [&](ScriptedServer& server, int connection, std::string& probed) {
         readRequest(connection);
         close(connection);
         const int probe = accept(server.listeningSocket(), nullptr, nullptr);
         char byte = 0;
         while (read(probe, &byte, 1) == 1) probed.push_back(byte);
         close(probe);
       },
       true},
      {"dies: its socket file stays and refuses the connect",
       [&](ScriptedServer& server, int connection, std::string&) {
         readRequest(connection);
         server.closeListener();
         close(connection);
       },
       false},
      {"ends and removes its socket",
       [&](ScriptedServer& server, int connection, std::string&) {
         readRequest(connection);
         server.closeListener();
         unlink(ipcSocketPath().utf8_str().data());
         close(connection);
       },
       false},
      {"dies just after the close, with the question still in its queue",
       [&](ScriptedServer& server, int connection, std::string&) {
         readRequest(connection);
         close(connection);
         EXPECT_TRUE(server.waitForQueuedConnection(std::chrono::seconds(30)));
         server.closeListener();
       },
       false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.server);
    ScriptedServer server;
    std::string probed;
    server.runOnNextConnection([&](int connection) { each.script(server, connection, probed); });
    const RequestResult result =
        requestWithHangGuard(server, "KNOWN HUB LIST", std::nullopt, std::chrono::seconds(30));
    server.stop();
    if (each.answered) {
      EXPECT_EQ(result.outcome, IpcOutcome::Answered) << result.error;
      EXPECT_EQ(result.answer, "");
      EXPECT_EQ(probed, "") << "the probe sent bytes";
    } else {
      EXPECT_EQ(result.outcome, IpcOutcome::Broken) << result.error;
      EXPECT_EQ(result.error, noAnswer);
      EXPECT_EQ(result.answer, "kept");
    }
  }
}

// A caller that gives up (the command-line client on Ctrl-C) is not held by a server that
// never answers.
TEST_F(IpcClient, GivingUpEndsTheWaitForTheAnswer) {
  int giveUp[2];
  ASSERT_EQ(pipe(giveUp), 0);
  ScriptedServer server;
  server.runOnNextConnection([&giveUp](int connection) {
    char byte = 0;
    while (read(connection, &byte, 1) == 1 && byte != '\x04') {
    }
    // The person presses Ctrl-C while the engine works on the request; the client goes.
    EXPECT_EQ(write(giveUp[1], "!", 1), 1);
    pollfd gone{connection, POLLIN, 0};
    EXPECT_EQ(poll(&gone, 1, 30000), 1) << "the client did not give up";
    close(connection);
  });
  auto pending = std::async(std::launch::async, [&giveUp] {
    RequestResult result{IpcOutcome::Answered, "kept", ""};
    IpcRequestBounds bounds;
    bounds.giveUp = giveUp[0];
    result.outcome = sendIpcRequest("CONNECT DEVICE,hub.101", result.answer, result.error, bounds);
    return result;
  });
  if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the request was still waiting after the caller gave up";
    server.stop();
  }
  const RequestResult result = pending.get();
  EXPECT_EQ(result.outcome, IpcOutcome::GivenUp);
  EXPECT_EQ(result.error, "IPC client: given up before the answer came");
  EXPECT_EQ(result.answer, "kept");
  server.stop();
  close(giveUp[0]);
  close(giveUp[1]);
}

// A request that names no give-up of its own gives up on an exit signal while the program
// starts (nothing of a start waits for a person who asked it to end), and once the start has
// concluded it waits for its answer as before: an orderly exit still says what it has to.
// The start stays concluded for the rest of the process, whose other tests have no bridge.
TEST_F(IpcClient, AnExitSignalEndsARequestOnlyWhileTheProgramStarts) {
  const SignalBridge signals;
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ScriptedServer server;
  server.serveEvery("3.1.39.4");
  wxString answer = "kept", error;
  EXPECT_EQ(sendIpcRequest("VERSION", answer, error), IpcOutcome::GivenUp);
  EXPECT_EQ(error, "IPC client: given up before the answer came");
  EXPECT_EQ(answer, "kept");
  ProgramStart::conclude();
  EXPECT_EQ(sendIpcRequest("VERSION", answer, error), IpcOutcome::Answered) << error;
  EXPECT_EQ(answer, "3.1.39.4");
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
    EXPECT_EQ(sendIpcRequest("IS SERVICE", reply, error, std::chrono::milliseconds(200)), IpcOutcome::TimedOut);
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

TEST(PeerTrust, BelievesItsOwnUserRootAndAsRootItsSudoCaller) {
  const struct {
    uid_t peer, effective, real;
    std::optional<uid_t> sudoCaller;
    bool believed;
  } cases[] = {
      {0, 1000, 1000, std::nullopt, true},     {1000, 1000, 1000, std::nullopt, true},
      {1000, 0, 1000, std::nullopt, true},     {1001, 1000, 1000, std::nullopt, false},
      {1001, 0, 0, std::nullopt, false},       {1001, 0, 0, 1001, true},
      {1001, 0, 0, 1002, false},               {1001, 1000, 1000, 1001, false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(trustsPeer(each.peer, each.effective, each.real, each.sudoCaller), each.believed)
        << each.peer << " " << each.effective << " " << each.real << " "
        << each.sudoCaller.value_or(-1);
  }
}

// A server of another user could be an impostor collecting what its callers send (device
// passwords, client ids): neither an ordinary caller nor root takes its answers, unless root
// was run through sudo by that very user. The server runs as "nobody".
TEST_F(IpcClient, DistrustsAServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  mkdir(kIpcSocketDirectory, 01777);
  chmod(kIpcSocketDirectory, 01777);
  const pid_t server = fork();
  if (server == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    ScriptedServer stranger;
    stranger.serveEvery("TRUE");
    pause();
    _exit(0);
  }
  const struct {
    const char* caller;
    uid_t user;
    const char* sudoUid;
    bool believed;
  } cases[] = {
      {"root", 0, nullptr, false},
      {"root run through sudo by the server's user", 0, "65534", true},
      {"root run through sudo by another user", 0, "65533", false},
      {"root with a SUDO_UID that is not a plain number", 0, "+65534", false},
      {"the server's own user", 65534, nullptr, true},
      {"another user", 65533, nullptr, false},
      {"another user naming the server's user in SUDO_UID", 65533, "65534", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.caller);
    const pid_t client = fork();
    if (client == 0) {
      if (each.sudoUid) {
        setenv("SUDO_UID", each.sudoUid, 1);
      } else {
        unsetenv("SUDO_UID");
      }
      if (each.user != 0 &&
          (setgroups(0, nullptr) != 0 || setgid(each.user) != 0 || setuid(each.user) != 0)) {
        _exit(2);
      }
      // Until the server listens.
      for (int attempt = 0; attempt < 1000; ++attempt) {
        wxString reply, error;
        const IpcOutcome outcome = sendIpcRequest("IS SERVICE", reply, error, std::chrono::seconds(10));
        if (error.StartsWith("IPC client AF_UNIX connect error")) {
          usleep(10000);
          continue;
        }
        const bool refused = outcome == IpcOutcome::NoService && reply.empty() &&
                             error == "IPC client: the command socket belongs to another user";
        const bool answered = outcome == IpcOutcome::Answered && reply == "TRUE";
        _exit((each.believed ? answered : refused) ? 0 : 1);
      }
      _exit(3);
    }
    int status = 0;
    waitpid(client, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

// A stuck instance must not hang every later start that probes it: the limit holds while
// the connection is made and while the request is handed over, and without a limit those
// two steps still end after kIpcDeliveryLimit.
TEST_F(IpcClient, AStuckServerHoldsTheRequestNoLongerThanItsLimit) {
  using std::chrono::milliseconds;
  const std::string largerThanTheSocketBuffers(1048576, 'a');
  const struct {
    const char* stall;
    bool queueFull;  // else the server accepts and never reads
    std::string request;
    std::optional<milliseconds> limit;
  } cases[] = {
      {"connect to a full listen queue, with a limit", true, "IS SERVICE", milliseconds(200)},
      {"connect to a full listen queue, without a limit", true, "IS SERVICE", std::nullopt},
      {"send to a server that never reads, with a limit", false, largerThanTheSocketBuffers, milliseconds(200)},
      {"send to a server that never reads, without a limit", false, largerThanTheSocketBuffers, std::nullopt},
  };
  for (const auto& stuck : cases) {
    SCOPED_TRACE(stuck.stall);
    ScriptedServer server(stuck.queueFull ? 0 : 5);
    if (stuck.queueFull) {
      ASSERT_TRUE(server.fillListenQueue());
    } else {
      server.acceptAndIgnore();
    }
    const milliseconds hangGuard = stuck.limit.value_or(kIpcDeliveryLimit) + std::chrono::seconds(3);
    const RequestResult result = requestWithHangGuard(server, stuck.request, stuck.limit, hangGuard);
    EXPECT_EQ(result.outcome, IpcOutcome::TimedOut) << result.error;
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(result.answer, "kept");
  }
}

// A connection that was made and then broke is not "no service": the instance exists but
// failed mid-exchange.
TEST_F(IpcClient, TellsABrokenConnectionFromNoService) {
  const struct {
    const char* breaking;
    std::string request;
    std::function<void(int connection)> script;
    const char* errorStart;
  } cases[] = {
      {"closes mid-answer with the request unread", "LIST",
       [](int connection) {
         // Closing with unread bytes resets the connection rather than ending the answer.
         char first = 0;
         if (read(connection, &first, 1) == 1) write(connection, "OK par", 6);
         close(connection);
       },
       "IPC client AF_UNIX read error "},
      {"closes while the request is still arriving", std::string(1048576, 'a'),
       [](int connection) { close(connection); }, "IPC AF_UNIX client write error "},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.breaking);
    ScriptedServer server;
    server.runOnNextConnection(broken.script);
    const RequestResult result = requestWithHangGuard(server, broken.request, std::nullopt, kIpcDeliveryLimit * 3);
    EXPECT_EQ(result.outcome, IpcOutcome::Broken) << result.error;
    EXPECT_TRUE(result.error.StartsWith(broken.errorStart)) << result.error;
    EXPECT_EQ(result.answer, "kept");
  }
}
