// The command socket server on the real socket path (the test runs with a private /tmp),
// with a scripted handler in place of the command interpreter.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/UniqueDescriptor.h"
#include "ipc/AccessLevel.h"
#include "ipc/IpcClient.h"
#include "ipc/PosixIPCServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = 60s;  // no step may take longer, even sanitized on a busy machine

// Answers with what it was given; can hold requests until released, as the interpreter
// holds them while the main thread works.
class ScriptedHandler : public IpcRequestHandler {
 public:
  IpcAnswer processRequest(const wxString& request, int permission) override {
    std::unique_lock<std::mutex> hold(mutex);
    requests.push_back(request);
    ++inside;
    changed.notify_all();
    changed.wait_for(hold, kGuard, [this] { return !holding; });
    --inside;
    changed.notify_all();
    return wxString::Format("%d:", permission) + request;
  }
  IpcAnswer answerWithoutAccess(const wxString& request) override {
    const std::lock_guard<std::mutex> hold(mutex);
    requests.push_back(request);
    return "NOAUTH:" + request;
  }
  void hold() {
    const std::lock_guard<std::mutex> lock(mutex);
    holding = true;
  }
  void release() {
    std::unique_lock<std::mutex> lock(mutex);
    holding = false;
    changed.notify_all();
    changed.wait_for(lock, kGuard, [this] { return inside == 0; });
  }
  bool waitInside() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kGuard, [this] { return inside > 0; });
  }
  std::vector<wxString> seen() {
    const std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<wxString> requests;
  bool holding = false;
  int inside = 0;
};

int connectRaw() {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", ipcSocketPath().utf8_str().data());
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

// Reads until the server closes the connection; "<open>" when it stays open past the guard.
std::string readToClose(int socket, std::chrono::milliseconds guard = kGuard) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  char piece[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return "<open>";
    const ssize_t got = recv(socket, piece, sizeof piece, 0);
    if (got <= 0) return bytes;
    bytes.append(piece, static_cast<std::size_t>(got));
  }
}

void sendAll(int socket, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent = send(socket, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (sent <= 0) return;  // the server closed first
    written += static_cast<std::size_t>(sent);
  }
}

std::size_t threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

class PosixIPCServerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("RMXU_PRIVATE_TMP"))
      GTEST_SKIP() << "needs a private /tmp (run through ctest)";
    std::system("rm -rf /tmp/rmxu_ipc");
  }
  ScriptedHandler handler;
};

const std::string kSocket = "/tmp/rmxu_ipc/socket";

}  // namespace

TEST(AccessLevel, FollowsThePeersUser) {
  struct Case {
    uid_t peer, real, effective;
    int level;
  };
  const Case cases[] = {
      {1000, 1000, 1000, 2}, {1000, 1000, 0, 2}, {1000, 0, 1000, 2},    {0, 0, 0, 3},
      {0, 1000, 1000, 1},    {0, 1000, 0, 3},    {1001, 1000, 1000, 0}, {1001, 0, 0, 0},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(accessLevel(test.peer, test.real, test.effective), test.level)
        << test.peer << " " << test.real << " " << test.effective;
  }
}

TEST_F(PosixIPCServerTest, AnswersTheClientAndLeavesOnlyTheLockAtStop) {
  PosixIPCServer server(handler);
  ASSERT_TRUE(server.start());
  std::ofstream(ipcLockPath().utf8_str().data()).put('\n');
  struct stat found {};
  ASSERT_EQ(stat(kSocket.c_str(), &found), 0);
  EXPECT_EQ(found.st_mode & 07777, 0777u);
  ASSERT_EQ(stat("/tmp/rmxu_ipc", &found), 0);
  EXPECT_EQ(found.st_mode & 07777, 01777u);

  wxString answer, error;
  const wxString request = wxString::FromUTF8("LIST \xC3\xA9");
  ASSERT_EQ(sendIpcRequest(request, answer, error, 10s), IpcOutcome::Answered) << error;
  EXPECT_EQ(answer, wxString::Format("%d:", accessLevel(geteuid(), getuid(), geteuid())) + request);

  server.stop();
  EXPECT_NE(access(kSocket.c_str(), F_OK), 0);
  EXPECT_EQ(access(ipcLockPath().utf8_str().data(), F_OK), 0);
}

// The engine has empty answers (an empty list, a setting without a value): an answer ends
// where the connection closes, so the empty one is the close with no byte, as a script reads
// it. The client, finding no byte, asks whether the server still listens; that question
// reaches nothing.
TEST_F(PosixIPCServerTest, AnEmptyAnswerIsTheCloseWithNoByte) {
  class EmptyAnswers : public IpcRequestHandler {
   public:
    IpcAnswer processRequest(const wxString&, int) override {
      ++asked;
      return IpcAnswer();
    }
    IpcAnswer answerWithoutAccess(const wxString&) override {
      ++asked;
      return IpcAnswer();
    }
    std::atomic<int> asked{0};
  } empty;
  PosixIPCServer server(empty);
  ASSERT_TRUE(server.start());
  const UniqueDescriptor socket(connectRaw());
  ASSERT_GE(socket.get(), 0);
  sendAll(socket.get(), "KNOWN HUB LIST\x04");
  EXPECT_EQ(readToClose(socket.get()), "");
  wxString answer = "kept", error;
  EXPECT_EQ(sendIpcRequest("KNOWN HUB LIST", answer, error, 10s), IpcOutcome::Answered) << error;
  EXPECT_EQ(answer, "");
  EXPECT_EQ(empty.asked.load(), 2);
}

// The full-state document is made as UTF-8 and goes out as it is, a text answer as its
// UTF-8: both reach the client byte for byte, the long one far past the socket's buffer.
TEST_F(PosixIPCServerTest, AnswersGoOutAsTheirUtf8Bytes) {
  std::string document = "<state>\n";
  while (document.size() < 600000) document += "    <device nickname=\"Drucker B\xC3\xBCro\"/>\n";
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
  class FixedAnswers : public IpcRequestHandler {
   public:
    explicit FixedAnswers(const std::string& text) : longAnswer(text) {}
    IpcAnswer processRequest(const wxString& request, int) override {
      if (request == "LONG") return IpcAnswer::fromUtf8(longAnswer);
      return wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    }
    IpcAnswer answerWithoutAccess(const wxString&) override { return "NOAUTH"; }

   private:
    std::string longAnswer;
  } answers(document);
  PosixIPCServer server(answers);
  ASSERT_TRUE(server.start());
  const struct {
    const char* request;
    const std::string& expected;
  } cases[] = {{"LONG\x04", document}, {"SHORT\x04", greeting}};
  for (const auto& test : cases) {
    const UniqueDescriptor socket(connectRaw());
    ASSERT_GE(socket.get(), 0);
    sendAll(socket.get(), test.request);
    const std::string received = readToClose(socket.get());
    EXPECT_EQ(received.size(), test.expected.size()) << test.request;
    EXPECT_TRUE(received == test.expected) << test.request;
  }
  // The client hands the bytes over as they came, or as text.
  std::string bytes;
  wxString text, error;
  ASSERT_EQ(sendIpcRequest("LONG", bytes, error, 10s), IpcOutcome::Answered) << error;
  EXPECT_TRUE(bytes == document);
  ASSERT_EQ(sendIpcRequest("SHORT", text, error, 10s), IpcOutcome::Answered) << error;
  EXPECT_EQ(text, wxString::FromUTF8(greeting));
}

TEST_F(PosixIPCServerTest, ReadsTheRequestThroughItsFirstEndByte) {
  struct Case {
    const char* name;
    std::string sent;
    bool answered;
    std::string request;  // what the handler sees
  };
  const std::string mebibyte(1048576, 'a');
  const Case cases[] = {
      {"1 MiB and its end", mebibyte + '\x04', true, mebibyte},
      {"past 1 MiB without an end", mebibyte + 'a', false, ""},
      {"only the end", "\x04", true, ""},
      {"bytes after the end", "LIST\x04MORE", true, "LIST"},
      {"closed before the end", "LIST", false, ""},
  };
  // A mebibyte through a sanitizer on a busy machine can take longer than the usual limits.
  IpcServerLimits limits;
  limits.requestTime = kGuard;
  limits.answerTime = kGuard;
  PosixIPCServer server(handler, limits);
  ASSERT_TRUE(server.start());
  for (const Case& test : cases) {
    const UniqueDescriptor socket(connectRaw());
    ASSERT_GE(socket.get(), 0);
    const std::size_t before = handler.seen().size();
    sendAll(socket.get(), test.sent);
    if (test.sent == "LIST") shutdown(socket.get(), SHUT_WR);
    const std::string answer = readToClose(socket.get());
    const std::vector<wxString> seen = handler.seen();
    if (test.answered) {
      ASSERT_EQ(seen.size(), before + 1) << test.name;
      EXPECT_EQ(std::string(seen.back().utf8_str().data()), test.request) << test.name;
      EXPECT_EQ(answer.substr(answer.find(':') + 1), test.request) << test.name;
    } else {
      EXPECT_EQ(seen.size(), before) << test.name;
      EXPECT_EQ(answer, "") << test.name;
    }
  }
}

// Bytes that are not UTF-8 text reach no command word: the request is answered with its
// own error. An answer that UTF-8 cannot carry goes out as an error, never as the empty
// answer that reads as success; and the client sends no request that UTF-8 cannot carry.
TEST_F(PosixIPCServerTest, TextThatIsNotUtf8IsRefusedEachWay) {
  const std::string unencodable = "UNENCODABLE";
  class Answers : public IpcRequestHandler {
   public:
    IpcAnswer processRequest(const wxString& request, int) override {
      ++asked;
      if (request == "UNENCODABLE") return wxString("x") + wxUniChar(0x110000);
      return "OK";
    }
    IpcAnswer answerWithoutAccess(const wxString&) override {
      ++asked;
      return "NOAUTH";
    }
    std::atomic<int> asked{0};
  } answers;
  PosixIPCServer server(answers);
  ASSERT_TRUE(server.start());
  const std::string sequences[] = {"\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF", "\xED\xA0\x80",
                                   "\xC0\x80", "\xFF\xFE"};
  for (const std::string& sequence : sequences) {
    const UniqueDescriptor socket(connectRaw());
    ASSERT_GE(socket.get(), 0);
    sendAll(socket.get(), "LIST " + sequence + "\x04");
    EXPECT_EQ(readToClose(socket.get()), "ERROR: Invalid request: not UTF-8 text")
        << sequence.size() << " bytes";
  }
  EXPECT_EQ(answers.asked.load(), 0);

  const UniqueDescriptor socket(connectRaw());
  ASSERT_GE(socket.get(), 0);
  sendAll(socket.get(), unencodable + "\x04");
  EXPECT_EQ(readToClose(socket.get()), "ERROR: The answer holds text that cannot be sent as UTF-8");
  EXPECT_EQ(answers.asked.load(), 1);

  for (const std::uint32_t codePoint : {0x110000u, 0x1FFFFFu, 0xD800u}) {
    wxString answer = "kept", error;
    EXPECT_EQ(sendIpcRequest(wxString("LIST ") + wxUniChar(codePoint), answer, error, 10s),
              IpcOutcome::Unsendable)
        << codePoint;
    EXPECT_EQ(answer, "kept");
    EXPECT_EQ(error, "IPC client: the request holds text that cannot be encoded as UTF-8");
  }
  EXPECT_EQ(answers.asked.load(), 1);
}

TEST_F(PosixIPCServerTest, ClosesAConnectionThatSendsNothingAfterItsLimit) {
  IpcServerLimits limits;
  limits.requestTime = 200ms;
  PosixIPCServer server(handler, limits);
  ASSERT_TRUE(server.start());
  const UniqueDescriptor silent(connectRaw());
  sendAll(silent.get(), "LIST");
  EXPECT_EQ(readToClose(silent.get()), "");
  EXPECT_TRUE(handler.seen().empty());
}

TEST_F(PosixIPCServerTest, IdleConnectionsOfOneUserCannotCrowdOutOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  IpcServerLimits limits;
  limits.requestTime = 60s;  // the admitted idle connections stay for the whole test
  PosixIPCServer server(handler, limits);
  ASSERT_TRUE(server.start());
  const std::size_t before = threadCount();

  // A user without access asks "IS SERVICE", then opens 500 connections and sends
  // nothing; it reports how many the server closed and the answer it got, and holds the
  // rest open until told to go.
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    close(go[1]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    wxString answer, error;
    sendIpcRequest("IS SERVICE", answer, error, 5s);
    std::vector<int> open;
    for (int i = 0; i < 500; ++i) open.push_back(connectRaw());
    // Counts the connections the server closed, until all but the admitted ones are or
    // the guard passes.
    std::vector<pollfd> watched;
    for (const int socket : open) watched.push_back({socket, POLLIN, 0});
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (closed < 492 && std::chrono::steady_clock::now() < deadline) {
      if (poll(watched.data(), watched.size(), 100) < 0) break;
      for (pollfd& entry : watched) {
        char byte;
        if (entry.revents != 0 && recv(entry.fd, &byte, 1, MSG_DONTWAIT) == 0) {
          ++closed;
          entry.fd = -1;
        }
      }
    }
    const std::string text = std::to_string(closed) + " " + std::string(answer.utf8_str().data());
    if (write(report[1], text.data(), text.size()) < 0) _exit(3);
    close(report[1]);
    char byte;
    if (read(go[0], &byte, 1) < 0) _exit(3);
    _exit(0);
  }
  close(report[1]);
  close(go[0]);
  std::string reported;
  char piece[256];
  pollfd entry{report[0], POLLIN, 0};
  while (poll(&entry, 1, 60000) == 1) {
    const ssize_t got = read(report[0], piece, sizeof piece);
    if (got <= 0) break;
    reported.append(piece, static_cast<std::size_t>(got));
  }
  close(report[0]);
  // While the user's eight idle connections are held, the engine's own user is answered.
  const std::size_t during = threadCount();
  wxString answer, error;
  EXPECT_EQ(sendIpcRequest("LIST", answer, error, 10s), IpcOutcome::Answered) << error;
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(reported, "492 NOAUTH:IS SERVICE");
  EXPECT_LE(during, before + limits.connectionsWithoutAccess);
  EXPECT_EQ(answer, "3:LIST");
}

TEST_F(PosixIPCServerTest, StopsWithinItsBoundWhileConnectionsAreOpen) {
  IpcServerLimits limits;
  limits.stopWait = 300ms;
  PosixIPCServer server(handler, limits);
  ASSERT_TRUE(server.start());
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connectRaw());
  handler.hold();
  const UniqueDescriptor waiting(connectRaw());
  sendAll(waiting.get(), "CONNECT DEVICE,1\x04");
  ASSERT_TRUE(handler.waitInside());

  auto stopped = std::async(std::launch::async, [&server] { server.stop(); });
  EXPECT_EQ(stopped.wait_for(kGuard), std::future_status::ready);
  for (const int socket : idle) {
    EXPECT_EQ(readToClose(socket), "");
    close(socket);
  }
  EXPECT_NE(access(kSocket.c_str(), F_OK), 0);
  // The handler's own stop is what frees the request held in it.
  handler.release();
  EXPECT_EQ(readToClose(waiting.get()), "3:CONNECT DEVICE,1");
}

TEST_F(PosixIPCServerTest, RootRepairsTheSocketDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    const char* arrange;
  };
  const Case cases[] = {
      {"a link in its place", "mkdir -p /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/rmxu_ipc"},
      {"owned by another user", "mkdir -m 0700 /tmp/rmxu_ipc && chown 12345 /tmp/rmxu_ipc"},
      {"a stale socket", "mkdir /tmp/rmxu_ipc && touch /tmp/rmxu_ipc/socket"},
  };
  for (const Case& test : cases) {
    std::system("rm -rf /tmp/rmxu_ipc /tmp/elsewhere");
    ASSERT_EQ(std::system(test.arrange), 0) << test.name;
    PosixIPCServer server(handler);
    ASSERT_TRUE(server.start()) << test.name;
    struct stat found {};
    ASSERT_EQ(lstat("/tmp/rmxu_ipc", &found), 0);
    EXPECT_EQ(found.st_mode & (S_IFMT | 07777), S_IFDIR | 01777u) << test.name;
    EXPECT_EQ(found.st_uid, 0u) << test.name;
    EXPECT_NE(access("/tmp/elsewhere/socket", F_OK), 0) << test.name;
    wxString answer, error;
    EXPECT_EQ(sendIpcRequest("LIST", answer, error, 10s), IpcOutcome::Answered)
        << test.name << error;
  }
}
