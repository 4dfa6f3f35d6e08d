#pragma once
// What the relay knows of one device's usbip stream: the bytes read off
// its socket that do not yet make a whole request, and where the next request stands. Each
// turn reads what the socket holds without waiting, in chunks, and hands every whole request
// to the sink in the order the kernel sent it; a request cut short waits for its next turn,
// so a device whose kernel end stalls mid-request holds up no other device.
//
// Sizes are checked from the header before anything is allocated for the body. A request
// that fits the chunk buffer is handed on from there; a larger one is read into an
// allocation of its own.
//
// Threads: one thread at a time uses an instance: the listener's reader thread, or the thread
// of the link it was handed to (the hand-over is under the listener's and the link's locks).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "UsbipRequestSink.h"

class UsbipStreamReader {
 public:
  UsbipStreamReader(UsbipRequestSink& sink, std::shared_ptr<DeviceSocket> socket);
  UsbipStreamReader(const UsbipStreamReader&) = delete;
  UsbipStreamReader& operator=(const UsbipStreamReader&) = delete;

  // Reads until the socket has nothing more for now (EAGAIN) or kTurnBytes were read (so that
  // a device that keeps sending never starves the others: the socket stays ready and its turn
  // comes again), handing on each whole request.
  // False once the stream has ended: end of stream, a failed read, a refused request or a
  // sink call that returned false (all but a clean end logged). The sink's calls run on the
  // caller's thread; a reply the sink writes there blocks it at most DeviceSocket::kWriteLimit.
  bool readAvailable();

  const std::shared_ptr<DeviceSocket>& socket() const { return device; }
  // The kernel's id of the device (devid) of the last request handed on; none before one.
  std::optional<std::uint32_t> deviceId() const { return lastDevice; }
  // How many requests in a row, up to the last one handed on, carried at most kSmallOutData
  // bytes to the device (counted up to kCountedSmall). A stream of small requests costs
  // mostly wake-ups, and is read best where one wake-up serves much (the link's thread); one
  // that sends much data costs copying and compression, best done beside the link's thread.
  std::uint32_t smallRequestsInARow() const { return smallInARow; }
  static constexpr std::size_t kSmallOutData = 1024;
  static constexpr std::uint32_t kCountedSmall = 16;

  // Bytes read in one system call, and so the largest request handed on from the chunk.
  static constexpr std::size_t kChunkSize = 64 * 1024;
  static constexpr std::size_t kTurnBytes = 4 * kChunkSize;

 private:
  // Hands on the whole requests at the front of the chunk; false when the stream must end.
  bool handOnChunk();
  enum class Parsed { HandedOn, NeedMore, Ended };
  // Called with a whole header at the front of the chunk: hands the request on if its body has
  // come too, or starts reading a body too large for the chunk into its own allocation.
  Parsed parseSubmit();
  bool forwardSubmit(const UsbipCmdSubmit& submit, const std::uint8_t* body);
  // The text for a read that failed where the stream now stands.
  const char* failedReadText() const;

  UsbipRequestSink& sink;
  const std::shared_ptr<DeviceSocket> device;
  std::unique_ptr<std::uint8_t[]> chunk;
  std::size_t chunkBegin = 0;  // the first byte not yet handed on
  std::size_t chunkEnd = 0;    // one past the last byte read
  // A request whose body does not fit the chunk, while its body is read.
  bool readingLargeBody = false;
  UsbipCmdSubmit largeSubmit;
  std::vector<std::uint8_t> largeBody;
  std::size_t largeBodyFilled = 0;
  std::optional<std::uint32_t> lastDevice;
  std::uint32_t smallInARow = 0;
};
