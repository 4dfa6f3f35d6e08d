#pragma once
#include <atomic>
#include <cstdint>

// Process-wide values settled by the entry point before the framework starts, and the exit
// status that main returns. Written on the main thread; read anywhere.
enum Platform : std::int32_t { PLATFORM_LINUX = 0, PLATFORM_ANDROID = 1 };

struct PlatformState {
  std::int32_t platform = PLATFORM_LINUX;
  std::atomic<std::int32_t> exitStatus{0};
};

extern PlatformState platformState;
extern bool consoleMode;
extern bool serviceRunning;
extern std::uint32_t verbosity;
// The log file's size limit in KiB; the file target raises it to at least 64.
extern std::int32_t maxLogSizeKiB;

// Resets the platform record and recognises Android by its kernel or its data directory.
void detectPlatform();
