#pragma once
// A fresh directory in the home of user 0, who stands in for the sudo caller of the tests that
// run as root: what is made there lies in the caller's home. Removed with all it holds when the
// object goes; path() is empty when it could not be made.
#include <pwd.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class DirectoryInRootsHome {
 public:
  DirectoryInRootsHome() {
    const passwd* root = getpwuid(0);
    std::error_code error;
    const std::filesystem::path home =
        root ? std::filesystem::canonical(root->pw_dir, error) : std::filesystem::path();
    if (home.empty() || error) return;
    std::string pattern = (home / "rmxu-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) made = pattern;
  }
  ~DirectoryInRootsHome() {
    std::error_code ignored;
    if (!made.empty()) std::filesystem::remove_all(made, ignored);
  }
  DirectoryInRootsHome(const DirectoryInRootsHome&) = delete;
  DirectoryInRootsHome& operator=(const DirectoryInRootsHome&) = delete;

  const std::filesystem::path& path() const { return made; }

 private:
  std::filesystem::path made;
};
