#include "ZipWriter.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "DosTimestamp.h"

namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::size_t localHeaderSize = 30;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
// Unix (3) in the high byte, so that unzip takes the permissions from the external
// attributes; format version 2.0 in the low byte.
constexpr std::uint16_t versionMadeBy = (3 << 8) | 20;
// A regular file with permissions 0644 (0x81A4), kept where Unix archivers keep st_mode.
constexpr std::uint32_t regularFileAttributes = 0100644u << 16;
// Without ZIP64 every size and offset must stay below 4 GiB; 0xFFFFFFFF (and 0xFFFF entries)
// would already read as ZIP64 markers.
constexpr std::uint64_t sizeLimit = 0xFFFFFFFFu;
constexpr std::size_t entryLimit = 0xFFFF;
constexpr std::size_t nameLimit = 0xFFFF;
constexpr int defaultLevel = 6;
constexpr int levelBits = 0xF;
constexpr int highestLevel = 10;
// Raw deflate: the zip headers carry the sizes and the CRC that a zlib wrapper would add.
constexpr int rawDeflateWindowBits = -15;
constexpr int deflateMemoryLevel = 8;
// Output is written as deflate produces it, so memory stays bounded whatever the entry size;
// input is fed in pieces because zlib counts with 32-bit lengths.
constexpr std::size_t compressedChunk = 64 * 1024;
constexpr std::size_t inputPiece = 1024 * 1024;

using Bytes = std::vector<std::uint8_t>;

void appendLe16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendLe32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

// What the local header and the central directory record both say about an entry. It lives
// beside ZipArchive, which the header names and which holds it, rather than in the unnamed
// namespace.
struct EntryRecord {
  std::string name;
  std::uint16_t method = methodStored;
  DosTimestamp modified;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t headerOffset = 0;
};

namespace {

// The fields from "version needed" to "extra field length", laid out alike in both headers.
void appendSharedFields(Bytes& out, const EntryRecord& entry) {
  appendLe16(out, entry.method == methodStored ? 0 : 20);  // version needed
  appendLe16(out, 0);                                      // flags
  appendLe16(out, entry.method);
  appendLe16(out, entry.modified.time);
  appendLe16(out, entry.modified.date);
  appendLe32(out, entry.crc);
  appendLe32(out, static_cast<std::uint32_t>(entry.compressedSize));
  appendLe32(out, static_cast<std::uint32_t>(entry.uncompressedSize));
  appendLe16(out, static_cast<std::uint16_t>(entry.name.size()));
  appendLe16(out, 0);  // extra field length
}

Bytes localHeaderOf(const EntryRecord& entry) {
  Bytes header;
  appendLe32(header, localHeaderSignature);
  appendSharedFields(header, entry);
  header.insert(header.end(), entry.name.begin(), entry.name.end());
  return header;
}

void appendCentralRecord(Bytes& out, const EntryRecord& entry) {
  appendLe32(out, centralHeaderSignature);
  appendLe16(out, versionMadeBy);
  appendSharedFields(out, entry);
  appendLe16(out, 0);  // comment length
  appendLe16(out, 0);  // disk number
  appendLe16(out, 0);  // internal attributes
  appendLe32(out, regularFileAttributes);
  appendLe32(out, static_cast<std::uint32_t>(entry.headerOffset));
  out.insert(out.end(), entry.name.begin(), entry.name.end());
}

void appendEndRecord(Bytes& out, std::size_t entries, std::uint64_t directorySize,
                     std::uint64_t directoryOffset) {
  appendLe32(out, endRecordSignature);
  appendLe16(out, 0);                                    // this disk
  appendLe16(out, 0);                                    // disk holding the directory
  appendLe16(out, static_cast<std::uint16_t>(entries));  // on this disk
  appendLe16(out, static_cast<std::uint16_t>(entries));  // in all
  appendLe32(out, static_cast<std::uint32_t>(directorySize));
  appendLe32(out, static_cast<std::uint32_t>(directoryOffset));
  appendLe16(out, 0);  // comment length
}

bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

}  // namespace

// One archive being written. Entry data goes to the file as it comes; only the central
// directory records stay in memory until the end.
struct ZipArchive {
 public:
  ZipArchive(int descriptor, int compressionLevel) : fd(descriptor), level(compressionLevel) {}
  ~ZipArchive() { endCompressor(); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  int openEntry(const char* name) {
    if (!name || !*name || entryOpen) return -1;
    std::string entryName(name);
    std::replace(entryName.begin(), entryName.end(), '\\', '/');
    if (entryName.size() > nameLimit || directory.size() >= entryLimit ||
        archiveSize + localHeaderSize + entryName.size() >= sizeLimit) {
      return -1;
    }
    entry = EntryRecord{};
    entry.name = std::move(entryName);
    entry.method = level == 0 ? methodStored : methodDeflated;
    entry.modified = dosTimestampOf(std::time(nullptr));
    entry.headerOffset = archiveSize;
    if (entry.method == methodDeflated && !startCompressor()) return -1;
    // Sizes and CRC are known only at the end, so zeros hold the header's place until then.
    Bytes placeholder(localHeaderSize, 0);
    placeholder.insert(placeholder.end(), entry.name.begin(), entry.name.end());
    if (!writeAllAt(fd, placeholder.data(), placeholder.size(), archiveSize)) {
      endCompressor();
      return -1;
    }
    writeOffset = archiveSize + placeholder.size();
    entryOpen = true;
    entryFailed = false;
    return 0;
  }

  int write(const void* bytes, std::size_t length) {
    if (!bytes || length == 0) return 0;
    if (!entryOpen || entryFailed) return -1;
    const auto* cursor = static_cast<const std::uint8_t*>(bytes);
    entry.uncompressedSize += length;
    while (length > 0) {
      const std::size_t piece = std::min(length, inputPiece);
      entry.crc = static_cast<std::uint32_t>(crc32(entry.crc, cursor, static_cast<uInt>(piece)));
      const bool written =
          entry.method == methodStored ? store(cursor, piece) : compress(cursor, piece, Z_NO_FLUSH);
      if (!written) {
        // Part of the data may be in the file already: the entry cannot be completed.
        entryFailed = true;
        return -1;
      }
      cursor += piece;
      length -= piece;
    }
    return 0;
  }

  int closeEntry() {
    if (!entryOpen) return -1;
    entryOpen = false;
    bool ok = !entryFailed;
    if (ok && entry.method == methodDeflated) ok = compress(nullptr, 0, Z_FINISH);
    endCompressor();
    ok = ok && entry.compressedSize < sizeLimit && entry.uncompressedSize < sizeLimit &&
         writeOffset < sizeLimit;
    if (ok) {
      const Bytes header = localHeaderOf(entry);
      ok = writeAllAt(fd, header.data(), header.size(), entry.headerOffset);
    }
    // A failed entry stays out of the directory; the next entry overwrites its bytes and
    // finish() cuts off whatever is left past the end record.
    if (!ok) return -1;
    directory.push_back(std::move(entry));
    archiveSize = writeOffset;
    return 0;
  }

  int finish() {
    bool ok = !entryOpen || closeEntry() == 0;
    Bytes tail;
    for (const EntryRecord& record : directory) appendCentralRecord(tail, record);
    const std::uint64_t directorySize = tail.size();
    appendEndRecord(tail, directory.size(), directorySize, archiveSize);
    ok = ok && directorySize < sizeLimit && writeAllAt(fd, tail.data(), tail.size(), archiveSize) &&
         ::ftruncate(fd, static_cast<off_t>(archiveSize + tail.size())) == 0;
    return ok ? 0 : -1;
  }

 private:
  bool startCompressor() {
    stream = z_stream{};
    const int zlibLevel = std::min(level, Z_BEST_COMPRESSION);
    if (deflateInit2(&stream, zlibLevel, Z_DEFLATED, rawDeflateWindowBits, deflateMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return false;
    }
    compressing = true;
    compressed.resize(compressedChunk);
    return true;
  }

  void endCompressor() {
    if (compressing) deflateEnd(&stream);
    compressing = false;
  }

  bool store(const std::uint8_t* bytes, std::size_t length) {
    if (!writeAllAt(fd, bytes, length, writeOffset)) return false;
    writeOffset += length;
    entry.compressedSize += length;
    return true;
  }

  // Runs input through deflate and stores whatever it produces; with Z_FINISH until the
  // stream has ended.
  bool compress(const std::uint8_t* bytes, std::size_t length, int flush) {
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    for (;;) {
      stream.next_out = compressed.data();
      stream.avail_out = static_cast<uInt>(compressed.size());
      const int result = deflate(&stream, flush);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
      const std::size_t produced = compressed.size() - stream.avail_out;
      if (produced > 0 && !store(compressed.data(), produced)) return false;
      if (result == Z_STREAM_END) return true;
      if (stream.avail_out != 0) {
        // Room left over: deflate has taken all the input. Finishing must make progress.
        if (flush != Z_FINISH) return true;
        if (result == Z_BUF_ERROR) return false;
      }
    }
  }

  int fd;     // the caller's
  int level;  // 0 stores; 1 to 10 deflate
  std::vector<EntryRecord> directory;
  std::uint64_t archiveSize = 0;  // where the next entry (or the directory) begins

  bool entryOpen = false;
  bool entryFailed = false;
  EntryRecord entry;
  std::uint64_t writeOffset = 0;
  bool compressing = false;
  z_stream stream{};
  Bytes compressed;
};

ZipArchive* zip_open_descriptor(int fd, int level) {
  if (fd < 0) return nullptr;
  if (level < 0) level = defaultLevel;
  // Bits above the level were flags of an earlier writer; none of them applies here.
  level &= levelBits;
  if (level > highestLevel) return nullptr;
  return new ZipArchive(fd, level);
}

int zip_entry_open(ZipArchive* archive, const char* name) {
  return archive ? archive->openEntry(name) : -1;
}

int zip_entry_write(ZipArchive* archive, const void* bytes, std::size_t length) {
  return archive ? archive->write(bytes, length) : -1;
}

int zip_entry_close(ZipArchive* archive) { return archive ? archive->closeEntry() : -1; }

int zip_close(ZipArchive* archive) {
  if (!archive) return -1;
  const int result = archive->finish();
  delete archive;
  return result;
}
