/*
 * Lets tests work a VhciSimulator through plain file calls. mountedSimulator comes first and
 * reports refusal through why; attachLine then goes through writeFile to the simulator's
 * controller directory. readFile and makeSocketPair throw std::system_error, while writeFile and
 * attachLine return the errno so a test can check it.
 */
#include "VhciTestSupport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

std::unique_ptr<VhciSimulator> mountedSimulator(const VhciSimOptions& options, std::string& why) {
  if (std::getenv("RMXU_PRIVATE_SYSFS") == nullptr) {
    why = "needs the private namespaces of in_private_sysfs.sh";
    return nullptr;
  }
  auto simulator = std::make_unique<VhciSimulator>(options);
  if (!simulator->mount(why)) return nullptr;
  return simulator;
}

// piece must be above 0: a read of zero bytes returns 0, which the loop takes for the end of the
// file.
std::string readFile(const std::string& path, std::size_t piece) {
  const SimFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) throw std::system_error(errno, std::system_category(), path);
  std::string text;
  std::string buffer(piece, '\0');
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), piece);
    if (count < 0) throw std::system_error(errno, std::system_category(), path);
    if (count == 0) return text;
    text.append(buffer, 0, static_cast<std::size_t>(count));
  }
}

int writeFile(const std::string& path, const std::string& text) {
  // Without O_CREAT a missing attribute gives ENOENT instead of a new file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (::write(fd, text.data(), text.size()) < 0) error = errno;
  // The first error wins: close runs even after a failed write, but its errno counts only if the
  // write succeeded.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

SocketPair makeSocketPair() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::system_error(errno, std::system_category(), "socketpair");
  }
  return SocketPair{SimFd(ends[0]), SimFd(ends[1])};
}

// Port 0, socket 5, devid 65538 and speed 3 are written as "0 5 65538 3" and a newline.
int attachLine(const VhciSimulator& simulator, unsigned port, int socket, std::uint32_t devid,
               unsigned speed) {
  return writeFile(simulator.controllerDirectory() + "/attach",
                   std::to_string(port) + " " + std::to_string(socket) + " " +
                       std::to_string(devid) + " " + std::to_string(speed) + "\n");
}
