/*
 * Saves the old value on construction and restores it on destruction, so nested objects for one
 * variable unwind in reverse order.
 */
#pragma once
// Sets (or, given nullptr, removes) an environment variable for the object's lifetime.
#include <stdlib.h>

#include <optional>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : variable(name) {
    // Copied before the change, which may invalidate getenv's pointer.
    if (const char* old = getenv(name)) saved = old;
    set(value);
  }
  ~ScopedEnv() { set(saved ? saved->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      setenv(variable, value, 1);
    } else {
      unsetenv(variable);
    }
  }
  // Not copied: the name must outlive the object.
  const char* variable;
  std::optional<std::string> saved;
};
