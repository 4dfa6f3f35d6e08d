#pragma once
// What the listener's reader thread knows of one device's usbip stream: the bytes read off
// its socket that do not yet make a whole request, and where the next request stands. Each
// turn reads what the socket holds without waiting, in chunks, and hands every whole request
// to the sink in the order the kernel sent it; a request cut short waits for its next turn,
// so a device whose kernel end stalls mid-request holds up no other device.
//
// Sizes are checked from the header before anything is allocated for the body. A request
// that fits the chunk buffer is handed on from there; a larger one is read into an
// allocation of its own.
//
// Threads: only the listener's reader thread uses an instance.
#include <cstddef>
#include <cstdint>
#include <memory>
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
};
