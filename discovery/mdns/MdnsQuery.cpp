/*
 * Encodes a DNS query into the caller's buffer through a bounds-checked writer that keeps its own
 * position. The builder writes the six header fields, then for each question its name, label by
 * label, and its type and class. The first piece that does not fit or is not valid ends the build
 * with 0 and errno set; bytes already written stay in the buffer, so only a nonzero result marks a
 * complete query.
 */
#include "MdnsQuery.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "MdnsWire.h"

namespace {

constexpr std::size_t kMaxLabel = 63;

class Writer {
 public:
  Writer(std::uint8_t* bytes, std::size_t size) : buffer(bytes), capacity(size) {}
  bool put16(std::uint16_t value) {
    if (capacity - used < 2) return false;
    buffer[used++] = static_cast<std::uint8_t>(value >> 8);
    buffer[used++] = static_cast<std::uint8_t>(value);
    return true;
  }
  bool put(const char* bytes, std::size_t count) {
    // Needs one byte more than the text, for the length in front of it. `used` never passes
    // `capacity`, so the subtraction cannot wrap.
    if (capacity - used < count + 1) return false;
    buffer[used++] = static_cast<std::uint8_t>(count);
    std::memcpy(buffer + used, bytes, count);
    used += count;
    return true;
  }
  std::size_t size() const { return used; }

 private:
  std::uint8_t* buffer;
  std::size_t capacity;
  std::size_t used = 0;
};

std::uint16_t askedType(std::uint16_t type) {
  return type == mdnswire::kTypeA || type == mdnswire::kTypeSrv || type == mdnswire::kTypeAaaa
             ? type
             : mdnswire::kTypePtr;
}

// Labels then the root; false with errno set when the name cannot go on the wire.
bool putName(Writer& writer, std::string name) {
  // Drops one trailing dot only: "." becomes the root name, while "a.." keeps an empty last label
  // and is refused below.
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::size_t start = 0;
  while (!name.empty() && start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::size_t size = dot - start;
    // A zero length byte ends a name on the wire, so an empty label as in "a..b" would cut the
    // name short.
    if (size == 0 || size > kMaxLabel) {
      errno = EINVAL;
      return false;
    }
    if (!writer.put(name.data() + start, size)) {
      errno = EMSGSIZE;
      return false;
    }
    start = dot + 1;
  }
  // The zero byte that ends the name: "a.local" takes 2 + 6 + 1 = 9 bytes.
  if (!writer.put("", 0)) {
    errno = EMSGSIZE;
    return false;
  }
  return true;
}

}  // namespace

std::size_t buildMdnsQuery(std::uint16_t id, const std::vector<MdnsQueryQuestion>& questions,
                           std::uint16_t questionClass, std::uint8_t* buffer,
                           std::size_t capacity) {
  Writer writer(buffer, capacity);
  const std::uint16_t header[] = {id, 0, static_cast<std::uint16_t>(questions.size()), 0, 0, 0};
  for (std::uint16_t field : header) {
    if (!writer.put16(field)) {
      errno = EMSGSIZE;
      return 0;
    }
  }
  for (const MdnsQueryQuestion& question : questions) {
    if (!putName(writer, question.name)) return 0;
    if (!writer.put16(askedType(question.type)) || !writer.put16(questionClass)) {
      errno = EMSGSIZE;
      return 0;
    }
  }
  return writer.size();
}

std::uint16_t newMdnsQueryId() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) == 1)
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  return static_cast<std::uint16_t>(std::rand());
}
