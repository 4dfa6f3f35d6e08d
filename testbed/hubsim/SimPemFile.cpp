/*
 * Writes PEM text to a uniquely named temporary file on construction and unlinks that file on
 * destruction.
 */
#include "testbed/hubsim/SimPemFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "testbed/hubsim/SimFd.h"

namespace {

constexpr int kSuffixLength = 4;  // ".pem"

std::system_error failure(const std::string& path) {
  return std::system_error(errno, std::generic_category(), "cannot write " + path);
}

}  // namespace

SimPemFile::SimPemFile(const std::string& pem) {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "hubsim-XXXXXX.pem").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps replaces the X characters in place, so it needs a writable, zero-terminated buffer
  // and the length of the suffix to leave alone.
  const SimFd file(mkstemps(name.data(), kSuffixLength));
  if (!file.valid()) throw failure(pattern);
  filePath = name.data();
  std::size_t written = 0;
  while (written < pem.size()) {
    const ssize_t count = ::write(file.get(), pem.data() + written, pem.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // The error is built before the unlink, which may change errno. A constructor that throws
      // gets no destructor call, so the file is removed here.
      const std::system_error error = failure(filePath);
      ::unlink(filePath.c_str());
      throw error;
    }
    written += static_cast<std::size_t>(count);
  }
}

SimPemFile::~SimPemFile() { ::unlink(filePath.c_str()); }
