#pragma once
#include <sys/stat.h>

// The umask is process-wide: it must be back before the next test, however this one ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous(umask(mask)) {}
  ~ScopedUmask() { umask(previous); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous;
};
