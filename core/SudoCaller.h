#pragma once
#include <sys/types.h>

#include <optional>

// The numeric id that sudo leaves in the environment variable (SUDO_UID, SUDO_GID) of the
// person who ran the program through it. Anything but plain digits is refused, and so is
// the largest id, which chown reads as "leave unchanged". Any thread (reads the
// environment only).
std::optional<id_t> sudoId(const char* variable);
