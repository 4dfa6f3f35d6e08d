#include "LogFileLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "TextHelpers.h"

namespace {

constexpr std::size_t kPiece = 65536;
// How far before the shown bytes the beginning of a line is looked for: more than the longest
// record the log writes itself, a hub's text as large as the default receive buffer (32 MiB).
// A line that began further back (only in a file written by something else) is left out with
// everything before it, so that the main thread never reads a huge file to its start.
constexpr std::uint64_t kFurthestLineStart = 64u << 20;

// Appends the file's `length` bytes from `start` to `out`; false, with `out` as it was, when
// the file no longer holds them.
bool appendAt(int descriptor, std::uint64_t start, std::size_t length, std::string& out) {
  const std::size_t before = out.size();
  out.resize(before + length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t count =
        pread(descriptor, &out[before + got], length - got, static_cast<off_t>(start + got));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {  // failed, or cut short meanwhile
      out.resize(before);
      return false;
    }
    got += static_cast<std::size_t>(count);
  }
  return true;
}

// The file searched backwards for line ends, one piece at a time.
class BackwardLineReader {
 public:
  BackwardLineReader(int file, std::uint64_t lowest) : descriptor(file), floor(lowest) {}

  // Where the line that ends at `end` (after its line end, when it has one) begins: after the
  // last line end before its own, or at the file's start. Nothing when the search reaches the
  // floor above the file's start first, or the file cannot be read.
  std::optional<std::uint64_t> lineStart(std::uint64_t end) {
    std::uint64_t searchEnd = end - 1;
    while (searchEnd > floor) {
      if (!(pieceStart < searchEnd && searchEnd <= pieceStart + piece.size()) && !load(searchEnd)) {
        return std::nullopt;
      }
      const auto* hit =
          static_cast<const char*>(memrchr(piece.data(), '\n', searchEnd - pieceStart));
      if (hit) return pieceStart + static_cast<std::uint64_t>(hit - piece.data()) + 1;
      searchEnd = pieceStart;
    }
    if (searchEnd == 0) return 0;
    return std::nullopt;
  }

 private:
  // The piece that ends at `end`, not reaching below the floor.
  bool load(std::uint64_t end) {
    const std::uint64_t start = end - floor > kPiece ? end - kPiece : floor;
    piece.clear();
    if (!appendAt(descriptor, start, static_cast<std::size_t>(end - start), piece)) return false;
    pieceStart = start;
    return true;
  }

  int descriptor;
  std::uint64_t floor;
  std::string piece;
  std::uint64_t pieceStart = 0;
};

struct CutLine {
  std::uint64_t start;
  std::uint64_t length;
};

// The beginning of a line of `length` bytes, cut to at most `head` of them and marked.
std::string cutLine(std::string head, std::uint64_t length, bool endsLine) {
  head.resize(head.size() - unfinishedUtf8Tail(head));
  const std::uint64_t left = length - head.size() - (endsLine ? 1 : 0);
  return head + wxString::Format(" [cut: %llu more bytes of this line not shown]\n",
                                 static_cast<unsigned long long>(left))
                    .ToStdString();
}

}  // namespace

wxString newestLogLines(int descriptor, const LogTextBounds& bounds) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || status.st_size <= 0) return wxString();
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t reach = kFurthestLineStart + bounds.maxBytes;
  std::string lastByte;
  const bool lastEndsLine = appendAt(descriptor, size - 1, 1, lastByte) && lastByte == "\n";

  // Backwards, only where lines begin: the lines kept are the file's last bytes from `end` on,
  // each cut line by its beginning.
  BackwardLineReader reader(descriptor, size > reach ? size - reach : 0);
  std::vector<CutLine> cutNewestFirst;
  std::size_t kept = 0;
  std::uint64_t end = size;
  while (end > 0) {
    const std::optional<std::uint64_t> start = reader.lineStart(end);
    if (!start) break;
    const std::uint64_t length = end - *start;
    const std::size_t taking =
        length > bounds.longestLine ? bounds.longestLine : static_cast<std::size_t>(length);
    if (kept + taking > bounds.maxBytes) break;
    if (taking < length) cutNewestFirst.push_back({*start, length});
    kept += taking;
    end = *start;
  }

  std::string shown;
  shown.reserve(kept);
  std::uint64_t at = end;
  for (auto cut = cutNewestFirst.rbegin(); cut != cutNewestFirst.rend(); ++cut) {
    std::string head;
    if (!appendAt(descriptor, at, static_cast<std::size_t>(cut->start - at), shown) ||
        !appendAt(descriptor, cut->start, bounds.longestLine, head)) {
      at = size;  // cut short meanwhile: what was read is all there is
      break;
    }
    const std::uint64_t after = cut->start + cut->length;
    shown += cutLine(std::move(head), cut->length, after < size || lastEndsLine);
    at = after;
  }
  if (at < size) appendAt(descriptor, at, static_cast<std::size_t>(size - at), shown);
  if (end == 0 && cutNewestFirst.empty()) return textFromBytes(shown);
  const wxString text = textFromCutBytes(shown);
  return end == 0 ? text : olderLinesNotice(end) + text;
}
