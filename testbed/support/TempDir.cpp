/*
 * Makes a uniquely named directory that lives as long as its object, and offers static helpers
 * that test, read and write files by path. Paths are held as wxString and converted to UTF-8 for
 * the standard library.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rmxu-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern must be writable and holds the real name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory = wxString::FromUTF8(pattern.c_str());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory.utf8_string(), ignored);
}

bool TempDir::exists(const wxString& path) { return std::filesystem::exists(path.utf8_string()); }

wxString TempDir::read(const wxString& path) {
  std::ifstream in(path.utf8_string(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return wxString::FromUTF8(content.str().c_str());
}

void TempDir::write(const wxString& path, const wxString& text) {
  std::ofstream out(path.utf8_string(), std::ios::binary | std::ios::trunc);
  out << text.utf8_string();
}
