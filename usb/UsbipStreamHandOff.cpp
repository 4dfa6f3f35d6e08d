/*
 * Passes device streams between reading threads through one locked list: put appends a stream and
 * has its socket watched, and takeInto empties the list into the taking thread's map.
 */
#include "UsbipStreamHandOff.h"

#include <wx/log.h>

#include <cerrno>
#include <cstring>

#include "DeviceSocketPolling.h"

std::unique_ptr<UsbipStreamReader> UsbipStreamHandOff::put(std::unique_ptr<UsbipStreamReader> stream,
                                                           int pollSet) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!open) return stream;
  // Read before the move, which leaves the pointer null.
  const int descriptor = stream->socket()->descriptor();
  waiting.push_back(std::move(stream));
  // Watched only once it is in the list, so that the turn its data wakes finds it there.
  if (!watchReadable(pollSet, descriptor)) {
    wxLogError("Watching usbip device socket %d failed, error %lu (%s)", descriptor,
               static_cast<unsigned long>(errno), std::strerror(errno));
  }
  // Null means the stream was kept, even if watching its socket failed.
  return nullptr;
}

void UsbipStreamHandOff::close() {
  std::lock_guard<std::mutex> lock(mutex);
  open = false;
}

void UsbipStreamHandOff::takeInto(Streams& streams) {
  // Swapped out so that the lock is not held while the map grows.
  std::vector<std::unique_ptr<UsbipStreamReader>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex);
    taken.swap(waiting);
  }
  for (auto& stream : taken) {
    const int descriptor = stream->socket()->descriptor();
    streams.emplace(descriptor, std::move(stream));
  }
}
