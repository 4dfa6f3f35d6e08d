#include "testbed/hubsim/SimMessage.h"

#include "testbed/hubsim/SimCodec.h"

// A recorded message always went through the frame decoder, so its header is complete.

std::uint8_t SimMessage::type() const { return bytes[simcodec::kTypeOffset]; }

std::uint32_t SimMessage::address() const {
  return simcodec::getU32(bytes, simcodec::kAddressOffset);
}

std::uint32_t SimMessage::length() const {
  return simcodec::getU32(bytes, simcodec::kLengthOffset);
}

std::uint32_t SimMessage::requestTag() const {
  return simcodec::getU32(bytes, simcodec::kRequestTagOffset);
}
