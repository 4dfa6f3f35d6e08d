// scripted_command_server: a stand-in for a running instance's command socket.
//
//   scripted_command_server <script> <record file> [socket path]
//
// Listens on the socket path (default /tmp/rmxu_ipc/socket), reads one request per
// connection (ended by the byte 0x04), appends it as one line to the record file and
// answers from the script: lines "<request>\t<answer>" (an answer may use \n for a line
// break), a line "*\t<answer>" for every other request. Several lines for one request are
// its answers in turn, the last one repeated once they are used up. An answer ends where
// the connection closes, so a request without an answer, like an empty one, gets the close
// alone. A connection that ends before its 0x04 is no request: it is closed unrecorded.
// Each connection is served on its own, so that one answer held back holds up no other.
// Three answers stand for a misbehaving instance:
//   <hold>       no answer; the connection stays open until the client closes it
//   <fill N>     N bytes "x", then the close
//   <exit>       the server ends at once, the connection unanswered (a service that dies)
// The socket file appears only once it listens (it is bound under a name of its own and
// renamed into place), so a caller may take its existence for readiness. Runs until killed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string unescape(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      result += '\n';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// Each request's answers in script order, and how many of them were given.
struct Answers {
  std::vector<std::string> texts;
  size_t given = 0;
};

std::map<std::string, Answers> readScript(const char* path) {
  std::map<std::string, Answers> answers;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) answers[line.substr(0, tab)].texts.push_back(unescape(line.substr(tab + 1)));
  }
  return answers;
}

std::mutex scriptMutex;  // guards the answers' turns and the record file

void writeAll(int connection, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // A client that gave up on a long answer must not end the server.
    const ssize_t written = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (written <= 0) return;
    sent += static_cast<size_t>(written);
  }
}

void answerWith(int connection, const std::string& answer) {
  if (answer == "<exit>") _exit(0);
  if (answer == "<hold>") {
    char byte = 0;
    while (read(connection, &byte, 1) > 0) {
    }
    return;
  }
  unsigned long size = 0;
  if (std::sscanf(answer.c_str(), "<fill %lu>", &size) == 1) {
    writeAll(connection, std::string(size, 'x'));
    return;
  }
  writeAll(connection, answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <script> <record file> [socket path]\n", argv[0]);
    return 2;
  }
  std::map<std::string, Answers> answers = readScript(argv[1]);
  const std::string recordPath = argv[2];
  const std::string socketPath = argc > 3 ? argv[3] : "/tmp/rmxu_ipc/socket";
  const std::string directory = socketPath.substr(0, socketPath.rfind('/'));
  // As a real instance does: every user may create its socket here, the sticky bit keeps
  // others from replacing it.
  if (mkdir(directory.c_str(), 01777) == 0) chmod(directory.c_str(), 01777);

  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  const std::string boundPath = socketPath + "." + std::to_string(getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", boundPath.c_str());
  unlink(address.sun_path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      chmod(address.sun_path, 0777) != 0 || rename(address.sun_path, socketPath.c_str()) != 0) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", socketPath.c_str(), std::strerror(errno));
    unlink(address.sun_path);
    return 1;
  }
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::thread([connection, &answers, &recordPath] {
      std::string request;
      char byte = 0;
      bool ended = false;
      while (!ended && read(connection, &byte, 1) == 1) {
        ended = byte == '\x04';
        if (!ended) request.push_back(byte);
      }
      if (!ended) {
        close(connection);
        return;
      }
      std::string answer;
      bool scripted = false;
      {
        std::lock_guard<std::mutex> lock(scriptMutex);
        std::ofstream(recordPath, std::ios::app) << request << '\n';
        auto entry = answers.find(request);
        if (entry == answers.end()) entry = answers.find("*");
        if (entry != answers.end()) {
          Answers& turns = entry->second;
          answer = turns.texts[std::min(turns.given, turns.texts.size() - 1)];
          ++turns.given;
          scripted = true;
        }
      }
      if (scripted) answerWith(connection, answer);
      close(connection);
    }).detach();
  }
}
