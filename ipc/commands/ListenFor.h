#pragma once
// A waiter for one hub acknowledgement: a command that must see the hub report that a
// device or group is now used (or no longer used) by this client answers only when the
// report arrives. The main thread completes it from the device and group reports; the
// request's connection thread waits for it. Any thread may call any member.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ListenFor {
 public:
  enum class Kind { UseDevice, StopUsingDevice, UseGroup, StopUsingGroup };

  ListenFor(std::uint32_t awaitedAddressOrGroup, std::uint16_t awaitedConnectionId, Kind awaitedKind)
      : addressOrGroup(awaitedAddressOrGroup), connectionId(awaitedConnectionId), kind(awaitedKind) {}

  const std::uint32_t addressOrGroup;  // device address, or group number
  const std::uint16_t connectionId;
  const Kind kind;

  void complete();
  // The interpreter stops: nobody will complete it any more.
  void cancel();
  // True once completed; false when cancelled or when nothing came within `limit`. A
  // completion that came before the call is seen at once.
  bool awaitCompletion(std::chrono::milliseconds limit);

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool cancelled = false;
};
