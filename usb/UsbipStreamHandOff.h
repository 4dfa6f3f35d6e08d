#pragma once
// Device streams on their way from one reading thread to another (the usbip listener's reader
// and a link thread, either way): the giving thread puts a stream here and watches its socket
// in the taking thread's epoll set; the taking thread moves what was put into its own streams
// before it looks at the set's events, so the turn a socket's data wakes finds its stream.
//
// Threads: put and close on any thread, take on the taking thread. Locks: one, held for the
// list and the watch (so a close is never overtaken by a watch on a set about to close);
// nothing else is called while it is held.
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "UsbipStreamReader.h"

class UsbipStreamHandOff {
 public:
  using Streams = std::unordered_map<int, std::unique_ptr<UsbipStreamReader>>;  // by descriptor

  // The stream waits here for the taking thread, its socket watched in `pollSet` (a failed
  // watch is logged). Once closed, nothing is taken in: the stream is handed back.
  std::unique_ptr<UsbipStreamReader> put(std::unique_ptr<UsbipStreamReader> stream, int pollSet);
  // Every put from now on hands its stream back.
  void close();
  // Moves every stream put here into `streams`.
  void takeInto(Streams& streams);

 private:
  std::mutex mutex;
  bool open = true;
  std::vector<std::unique_ptr<UsbipStreamReader>> waiting;
};
