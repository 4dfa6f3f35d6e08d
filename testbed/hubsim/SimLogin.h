#pragma once
// What a client said about itself when it logged in.
#include <cstdint>
#include <string>

struct SimLogin {
  std::string clientId;
  std::string hostName;
  std::string managerVersion;
  std::uint32_t managerRxBufferSize = 0;
};
