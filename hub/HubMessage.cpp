/*
 * Zero-fills a block of header plus payload, then stores its type and, little-endian, address and
 * length.
 */
#include "HubMessage.h"

MessageBuffer allocateMessage(std::uint8_t type, std::uint32_t address, std::uint32_t length) {
  MessageBuffer message(new std::uint8_t[kHubHeaderSize + length]());
  message[hubheader::kType] = type;
  le::put32(message.get() + hubheader::kAddress, address);
  le::put32(message.get() + hubheader::kLength, length);
  return message;
}
