#pragma once
// Queries as this program sends them: one header, the questions, names never compressed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MdnsQueryQuestion {
  std::uint16_t type = 0;
  std::string name;  // dot-separated, a trailing "." optional
};

// Builds the query into the buffer and returns its size. Types other than A, SRV and AAAA
// are asked as PTR. Gives 0 with errno EMSGSIZE when it does not fit, or EINVAL when a
// name holds an empty label or one longer than DNS allows.
std::size_t buildMdnsQuery(std::uint16_t id, const std::vector<MdnsQueryQuestion>& questions,
                           std::uint16_t questionClass, std::uint8_t* buffer, std::size_t capacity);

// From the cryptographic random source; answers repeat it, so guessing it must be hard.
std::uint16_t newMdnsQueryId();
