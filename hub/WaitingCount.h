#pragma once
// How many items wait and how many bytes they hold, each kept within its bound. Not locked:
// its owner's lock guards it.
#include <cstddef>

class WaitingCount {
 public:
  WaitingCount(std::size_t maximumItems, std::size_t maximumBytes)
      : mostItems(maximumItems), mostBytes(maximumBytes) {}

  // Counts one more item of `bytes` when both counts stay within their bounds.
  bool add(std::size_t bytes) {
    if (waitingItems >= mostItems || waitingBytes + bytes > mostBytes) return false;
    addPastBound(bytes);
    return true;
  }
  // Counts one more item whatever the bounds: one that another bound has let wait.
  void addPastBound(std::size_t bytes) {
    ++waitingItems;
    waitingBytes += bytes;
  }
  // An item that add or addPastBound counted stops waiting.
  void remove(std::size_t bytes) {
    --waitingItems;
    waitingBytes -= bytes;
  }
  std::size_t items() const { return waitingItems; }
  std::size_t bytes() const { return waitingBytes; }

 private:
  const std::size_t mostItems;
  const std::size_t mostBytes;
  std::size_t waitingItems = 0;
  std::size_t waitingBytes = 0;
};
