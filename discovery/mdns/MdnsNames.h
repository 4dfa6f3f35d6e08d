#pragma once
// Names in received DNS messages, possibly compressed. Pointer chains and label counts are
// bounded and every byte read lies inside the message, so no message can make a reader
// loop or step outside it.
#include <cstddef>
#include <cstdint>

// Moves the offset past the encoded name; false, leaving the offset, when it is unreadable.
bool skipDnsName(const std::uint8_t* message, std::size_t length, std::size_t& offset);

// Copies the name as dot-separated text (a "." after each label while room is left, no
// terminator) and moves the offset past it; returns the bytes written. An unreadable name
// gives 0 and leaves the offset.
std::size_t extractDnsName(const std::uint8_t* message, std::size_t length, std::size_t& offset,
                           char* buffer, std::size_t capacity);
