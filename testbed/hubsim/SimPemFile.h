#pragma once
// PEM text in a file of its own in the temporary directory, for code that takes certificates
// only from files (a trusted-authority file, a pinned certificate). The file goes with the
// object.
#include <string>

class SimPemFile {
 public:
  // Throws std::system_error when the file cannot be made.
  explicit SimPemFile(const std::string& pem);
  ~SimPemFile();
  SimPemFile(const SimPemFile&) = delete;
  SimPemFile& operator=(const SimPemFile&) = delete;

  const std::string& path() const { return filePath; }

 private:
  std::string filePath;
};
