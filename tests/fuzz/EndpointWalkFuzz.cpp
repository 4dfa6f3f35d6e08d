// Feeds arbitrary descriptor bytes to the endpoint walk with an arbitrary configuration value
// and endpoint address: it must stay inside the bytes it is given (the sanitizer sees the
// buffer's exact end) and give one of the pipe type numbers.
//
// Input: the configuration value, the endpoint address, then the descriptors.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "usb/EndpointPipeType.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // A copy of exactly the descriptor bytes, so that a read past them is caught.
  const std::vector<std::uint8_t> descriptors(data + 2, data + size);
  const std::uint8_t type =
      endpointPipeType(data[0], descriptors.data(), descriptors.size(), data[1]);
  switch (type) {
    case PIPE_ISOCHRONOUS:
    case PIPE_INTERRUPT:
    case PIPE_BULK:
    case PIPE_UNKNOWN:
      return 0;
    default:
      std::abort();
  }
}
