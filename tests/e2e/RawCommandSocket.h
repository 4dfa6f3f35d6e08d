#pragma once
// Bytes straight onto the engine's command socket, as a careless or hostile local client
// sends them. Bounded: the whole exchange ends within e2e::kChildLimit.
#include <string>

namespace e2e {

struct RawExchange {
  std::string answer;
  bool ended = false;  // the engine closed the connection within the limit
};

// The write side is shut after the bytes, so a request without its 0x04 can never end.
RawExchange exchangeRaw(const std::string& bytes);

}  // namespace e2e
