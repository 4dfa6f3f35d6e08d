/*
 * Walks compressed DNS names, either to step over one or to write it out as dotted text. Both
 * functions take one label at a time from readLabel, which follows pointers and checks bounds.
 * They change the caller's offset only on success, to the byte after the name where it stands in
 * the message.
 */
#include "MdnsNames.h"

#include <algorithm>
#include <cstring>

namespace {

// These two limits end every walk: a pointer to itself fails after 16 jumps, and a loop that
// passes through labels fails after 65 of them.
constexpr int kMaxPointersInARow = 16;
constexpr int kMaxLabels = 65;

struct Label {
  bool viaPointer = false;
  bool end = false;
  std::size_t start = 0;
  std::size_t size = 0;
  std::size_t next = 0;
};

// The label at the position, after following any pointers that lead to it.
bool readLabel(const std::uint8_t* message, std::size_t length, std::size_t position,
               Label& label) {
  label = Label{};
  for (int pointers = 0;; ++pointers) {
    if (position >= length) return false;
    const std::uint8_t lead = message[position];
    if (lead < 0xC0) break;
    if (pointers == kMaxPointersInARow || length - position < 2) return false;
    // The low 14 bits of the two bytes are a position from the start of the message: C1 05 leads
    // to 0x105, which is 261.
    position = (static_cast<std::size_t>(lead & 0x3F) << 8) | message[position + 1];
    label.viaPointer = true;
  }
  const std::size_t size = message[position];
  if (size == 0) {
    label.end = true;
    label.next = position + 1;
    return true;
  }
  if (size > length - position - 1) return false;
  label.start = position + 1;
  label.size = size;
  label.next = label.start + size;
  return true;
}

}  // namespace

bool skipDnsName(const std::uint8_t* message, std::size_t length, std::size_t& offset) {
  std::size_t position = offset;
  for (int labels = 0; labels < kMaxLabels; ++labels) {
    Label label;
    if (!readLabel(message, length, position, label)) return false;
    // A pointer always ends the name where it stands, so the rest need not be walked.
    if (label.viaPointer || label.end) {
      // After a pointer, label.next lies in the part pointed to, so the end is counted from the
      // pointer itself, two bytes long.
      offset = label.viaPointer ? position + 2 : label.next;
      return true;
    }
    position = label.next;
  }
  return false;
}

// Returns the number of characters written, without a closing NUL; 0 means a failure or the root
// name.
std::size_t extractDnsName(const std::uint8_t* message, std::size_t length, std::size_t& offset,
                           char* buffer, std::size_t capacity) {
  std::size_t position = offset;
  std::size_t written = 0;
  std::size_t afterFirstPointer = 0;
  for (int labels = 0; labels < kMaxLabels; ++labels) {
    Label label;
    if (!readLabel(message, length, position, label)) return 0;
    if (label.viaPointer && afterFirstPointer == 0) afterFirstPointer = position + 2;
    if (label.end) {
      offset = afterFirstPointer != 0 ? afterFirstPointer : label.next;
      return written;
    }
    // A full buffer cuts the text but the walk goes on, so the offset still ends up right.
    const std::size_t copied = std::min(label.size, capacity - written);
    std::memcpy(buffer + written, message + label.start, copied);
    written += copied;
    if (written < capacity) buffer[written++] = '.';
    position = label.next;
  }
  return 0;
}
