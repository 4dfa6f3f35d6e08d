#pragma once
#include <cstddef>

// One file built into the program. The generated table of each program variant defines
// the two arrays below.
struct EmbeddedFile {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
