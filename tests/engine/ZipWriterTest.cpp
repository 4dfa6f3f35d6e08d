// The zip writer checked three ways: the header bytes read back against the format's layout,
// and Info-ZIP's own unzip and zipinfo accepting and listing what it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/UniqueDescriptor.h"
#include "engine/support/DosTimestamp.h"
#include "engine/support/ZipWriter.h"
#include "testbed/support/TempDir.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first: the bytes 50 4b read as 0x4b50. at() throws past the end, so a truncated archive
// fails the test instead of reading stray memory.
std::uint16_t le16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

// The low half comes first: 50 4b 05 06 gives 0x06054b50. The high half is widened before the
// shift, as a value of 0x8000 or more shifted by 16 would overflow int.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) |
         (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

// Left as it was: the writer must cut what an existing file held beyond the archive.
int openForArchive(const std::string& path) {
  // A failed open gives -1, which zip_open_descriptor refuses, so the caller's check for a null
  // archive catches it.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// A file that cannot be opened reads as empty bytes, not as an error.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An entry as the central directory and its local header describe it.
struct ListedEntry {
  std::string name;
  std::uint16_t versionMadeBy = 0;
  std::uint16_t versionNeeded = 0;
  std::uint16_t method = 0;
  DosTimestamp modified;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t size = 0;
  std::uint32_t externalAttributes = 0;
  // True when the local header has the right signature and repeats the directory's fields and
  // name.
  bool localHeaderAgrees = false;
};

// Walks the archive from its end record, as a reader does.
std::vector<ListedEntry> listEntries(const Bytes& archive) {
  // The end record is 22 bytes when it has no comment, so its place is counted back from the end
  // of the file. For an archive shorter than that the subtraction wraps to a huge offset, and at()
  // throws.
  const std::size_t end = archive.size() - 22;
  EXPECT_EQ(le32(archive, end), 0x06054b50u);
  EXPECT_EQ(le16(archive, end + 20), 0u) << "comment length";
  const std::uint16_t count = le16(archive, end + 10);
  // Offset 8 counts the entries on this disk and offset 10 those in the whole archive; they match
  // in a single-volume archive.
  EXPECT_EQ(le16(archive, end + 8), count);
  std::size_t at = le32(archive, end + 16);
  // The directory must end exactly where the end record starts, with no gap or overlap.
  EXPECT_EQ(at + le32(archive, end + 12), end) << "directory size";
  std::vector<ListedEntry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(le32(archive, at), 0x02014b50u);
    ListedEntry entry;
    entry.versionMadeBy = le16(archive, at + 4);
    entry.versionNeeded = le16(archive, at + 6);
    entry.method = le16(archive, at + 10);
    // The format stores the time before the date, and the braces take them in that order.
    entry.modified = DosTimestamp{le16(archive, at + 12), le16(archive, at + 14)};
    entry.crc = le32(archive, at + 16);
    entry.compressedSize = le32(archive, at + 20);
    entry.size = le32(archive, at + 24);
    const std::uint16_t nameLength = le16(archive, at + 28);
    EXPECT_EQ(le16(archive, at + 30), 0u) << "extra length";
    EXPECT_EQ(le16(archive, at + 32), 0u) << "comment length";
    entry.externalAttributes = le32(archive, at + 38);
    const std::uint32_t local = le32(archive, at + 42);
    // The name follows the 46 fixed bytes of the central record and has no terminator.
    entry.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      archive.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
    // From "version needed" to the extra length, and the name, the local header repeats
    // the central record.
    const auto from = [&archive](std::size_t offset) {
      return archive.begin() + static_cast<std::ptrdiff_t>(offset);
    };
    // The 26 bytes compared include the CRC and both sizes. They agree only if the writer goes
    // back and fills in the local header once the data is known; zeros left there, with the values
    // in a trailing descriptor, would fail.
    entry.localHeaderAgrees =
        le32(archive, local) == 0x04034b50u &&
        std::equal(from(local + 4), from(local + 30), from(at + 6)) &&
        std::equal(from(local + 30), from(local + 30 + nameLength), from(at + 46));
    entries.push_back(entry);
    // This step is right only while the extra field and comment are empty, as expected above.
    // Otherwise the next signature check fails.
    at += 46 + nameLength;
  }
  return entries;
}

struct ProgramResult {
  // Stays -1 if the program could not be started or was ended by a signal, so it never passes for
  // success.
  int exitStatus = -1;
  std::string output;
};

// Runs the command through the shell with its error output merged in, so a failed expectation can
// print what the tool complained about. The pipe is read to its end before pclose, so the program
// is not cut off while still writing.
ProgramResult runProgram(const std::string& command) {
  ProgramResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

// Tests that rely on the two tools skip themselves when either is absent, rather than fail.
bool unzipInstalled() {
  return access("/usr/bin/unzip", X_OK) == 0 && access("/usr/bin/zipinfo", X_OK) == 0;
}

// zipinfo's short listing of the archive's entries: one line per entry, the header and the
// totals dropped.
std::vector<std::string> zipinfoLines(const std::string& archive) {
  const ProgramResult listing = runProgram("zipinfo '" + archive + "'");
  EXPECT_EQ(listing.exitStatus, 0) << listing.output;
  std::vector<std::string> lines;
  std::istringstream in(listing.output);
  for (std::string line; std::getline(in, line);) {
    // Entry lines start with the permissions, here "-rw-r--r--", while the header and totals lines
    // do not. An entry listed as a directory would start with "d" and be dropped.
    if (line.rfind("-r", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// With -t unzip decompresses every entry and checks its CRC without writing files.
void expectUnzipAccepts(const std::string& archive) {
  const ProgramResult test = runProgram("unzip -t '" + archive + "'");
  EXPECT_EQ(test.exitStatus, 0) << test.output;
}

// With -p unzip prints only the entry's data, so the output can be compared byte for byte. A
// warning would be mixed into it and fail the comparison.
std::string extracted(const std::string& archive, const std::string& name) {
  const ProgramResult content = runProgram("unzip -p '" + archive + "' '" + name + "'");
  EXPECT_EQ(content.exitStatus, 0);
  return content.output;
}

struct LevelCase {
  int level;
  std::uint16_t method;
  // Ten times the version of the format a reader needs: 20 is 2.0, which brought deflate.
  std::uint16_t versionNeeded;
  const char* zipinfoMethod;
};

class ZipWriterLevels : public testing::TestWithParam<LevelCase> {};

// Writes three entries at the given level, then checks them by parsing the bytes and by running
// the tools. The two moments taken around the writing bound the timestamps the entries may carry.
TEST_P(ZipWriterLevels, WritesEntriesThatUnzipAcceptsInOrder) {
  if (!unzipInstalled()) GTEST_SKIP() << "unzip and zipinfo are not installed (scripts/setup)";
  const LevelCase& param = GetParam();
  TempDir dir;
  const std::string path = dir.file("archive.zip").ToStdString();
  const std::string text = "the same words, the same words, the same words\n";

  const std::time_t before = std::time(nullptr);
  const UniqueDescriptor file(openForArchive(path));
  ZipArchive* archive = zip_open_descriptor(file.get(), param.level);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_entry_open(archive, "text.txt"), 0);
  EXPECT_EQ(zip_entry_write(archive, text.data(), 10), 0);
  // An empty write with a null pointer must succeed and change nothing: the CRC and size still
  // have to come out as those of the two pieces joined.
  EXPECT_EQ(zip_entry_write(archive, nullptr, 0), 0);
  EXPECT_EQ(zip_entry_write(archive, text.data() + 10, text.size() - 10), 0);
  EXPECT_EQ(zip_entry_close(archive), 0);
  // Backslashes must be stored as slashes, the format's separator; the expected name below is
  // dir/sub/file.txt.
  EXPECT_EQ(zip_entry_open(archive, "dir\\sub\\file.txt"), 0);
  EXPECT_EQ(zip_entry_write(archive, "x", 1), 0);
  EXPECT_EQ(zip_entry_close(archive), 0);
  // An entry closed without a write is valid, with size 0 and CRC 0.
  EXPECT_EQ(zip_entry_open(archive, "empty.txt"), 0);
  EXPECT_EQ(zip_entry_close(archive), 0);
  EXPECT_EQ(zip_close(archive), 0);
  const std::time_t after = std::time(nullptr);

  const std::vector<ListedEntry> entries = listEntries(readFile(path));
  ASSERT_EQ(entries.size(), 3u);
  const char* names[] = {"text.txt", "dir/sub/file.txt", "empty.txt"};
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(text.size()), 1, 0};
  const std::uint32_t crcs[] = {0x9ea79e80, 0x8cdc1683, 0};  // IEEE 802.3 CRC-32 of each
  // With the date above the time, packed stamps compare in order of time.
  const auto stampValue = [](DosTimestamp stamp) { return (stamp.date << 16) | stamp.time; };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].size, sizes[i]);
    EXPECT_EQ(entries[i].crc, crcs[i]);
    EXPECT_EQ(entries[i].method, param.method);
    EXPECT_EQ(entries[i].versionNeeded, param.versionNeeded);
    // The high byte 3 names Unix as the host system, which zipinfo shows as "unx"; the low byte 20
    // is format version 2.0.
    EXPECT_EQ(entries[i].versionMadeBy, (3 << 8) | 20);
    // 0x81A4 is octal 100644, a regular file with rw-r--r--. Unix modes sit in the upper 16 bits.
    EXPECT_EQ(entries[i].externalAttributes, 0x81A4u << 16);
    EXPECT_TRUE(entries[i].localHeaderAgrees);
    if (param.method == 0) {
      EXPECT_EQ(entries[i].compressedSize, sizes[i]);
    }
    // Both bounds go through the same rounding as the stamp. Compared in plain seconds, an entry
    // written at an odd second would seem older than the start of the test.
    EXPECT_GE(stampValue(entries[i].modified), stampValue(dosTimestampOf(before)));
    EXPECT_LE(stampValue(entries[i].modified), stampValue(dosTimestampOf(after)));
  }

  expectUnzipAccepts(path);
  EXPECT_EQ(extracted(path, "text.txt"), text);
  const std::vector<std::string> lines = zipinfoLines(path);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string attributes, version, system, size, kind, method, date, time, name;
    // Splitting on blanks works because none of the names contains one.
    fields >> attributes >> version >> system >> size >> kind >> method >> date >> time >> name;
    EXPECT_EQ(attributes, "-rw-r--r--") << lines[i];
    EXPECT_EQ(system, "unx") << lines[i];
    EXPECT_EQ(size, std::to_string(sizes[i])) << lines[i];
    EXPECT_EQ(method, param.zipinfoMethod) << lines[i];
    EXPECT_EQ(name, names[i]) << lines[i];
  }
}

// Level 0 stores; the others deflate. The low four bits of -1 are 15, a level refused elsewhere in
// these tests, so a negative level has to be handled before the mask. 0x100 | 6 is masked to 6.
INSTANTIATE_TEST_SUITE_P(Levels, ZipWriterLevels,
                         testing::Values(LevelCase{0, 0, 0, "stor"}, LevelCase{-1, 8, 20, "defN"},
                                         LevelCase{1, 8, 20, "defN"}, LevelCase{10, 8, 20, "defN"},
                                         // Bits above the low four are ignored.
                                         LevelCase{0x100 | 6, 8, 20, "defN"}));

TEST(ZipWriter, LargeRandomEntryIsStreamedAndReadsBack) {
  if (!unzipInstalled()) GTEST_SKIP() << "unzip and zipinfo are not installed (scripts/setup)";
  TempDir dir;
  const std::string path = dir.file("large.zip").ToStdString();
  // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the
  // compressed stream is about as long as the input.
  std::mt19937 random(20240607);
  std::string content(20u << 20, '\0');
  for (char& byte : content) byte = static_cast<char>(random());

  const UniqueDescriptor file(openForArchive(path));
  ZipArchive* archive = zip_open_descriptor(file.get(), -1);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_entry_open(archive, "random.bin"), 0);
  // Uneven pieces, one of them larger than the writer's own input chunks.
  const std::size_t pieces[] = {1, 65535, 3u << 20, 7};
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < content.size(); ++i) {
    // Six rounds of the four pieces make 19267626 bytes. After 1 and 65535 more, the 3 MiB piece
    // is cut to the 1638358 that remain, ending the loop on its 27th write.
    const std::size_t piece = std::min(pieces[i % 4], content.size() - offset);
    ASSERT_EQ(zip_entry_write(archive, content.data() + offset, piece), 0);
    offset += piece;
  }
  EXPECT_EQ(zip_entry_close(archive), 0);
  EXPECT_EQ(zip_close(archive), 0);

  expectUnzipAccepts(path);
  // Not EXPECT_EQ, which would print both 20 MiB strings on a mismatch.
  EXPECT_TRUE(extracted(path, "random.bin") == content);
  const std::vector<std::string> lines = zipinfoLines(path);
  ASSERT_EQ(lines.size(), 1u);
  // The blanks on both sides make the number match a whole column, not part of a longer one.
  EXPECT_NE(lines[0].find(" 20971520 "), std::string::npos) << lines[0];
}

// Levels 11 and 15 fit in the low four bits, so the mask leaves them as they are and they must be
// refused. Level 10 is the highest accepted.
TEST(ZipWriter, RefusesANegativeDescriptorAndALevelAbove10) {
  TempDir dir;
  const UniqueDescriptor file(openForArchive(dir.file("refused.zip").ToStdString()));
  EXPECT_EQ(zip_open_descriptor(-1, 6), nullptr);
  EXPECT_EQ(zip_open_descriptor(file.get(), 11), nullptr);
  EXPECT_EQ(zip_open_descriptor(file.get(), 15), nullptr);
}

TEST(ZipWriter, EveryOperationOnAMissingHandleFails) {
  const std::vector<std::function<int()>> operations = {
      [] { return zip_entry_open(nullptr, "name"); },
      [] { return zip_entry_write(nullptr, "x", 1); },
      [] { return zip_entry_close(nullptr); },
      [] { return zip_close(nullptr); },
  };
  for (const auto& operation : operations) EXPECT_EQ(operation(), -1);
}

// Misplaced calls return -1 but, unlike a failed write of data, leave the archive and the open
// entry usable.
TEST(ZipWriter, EntryOperationsOutOfOrderFailWithoutSpoilingTheArchive) {
  if (!unzipInstalled()) GTEST_SKIP() << "unzip and zipinfo are not installed (scripts/setup)";
  TempDir dir;
  const std::string path = dir.file("order.zip").ToStdString();
  const UniqueDescriptor file(openForArchive(path));
  ZipArchive* archive = zip_open_descriptor(file.get(), 6);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_entry_write(archive, "x", 1), -1) << "no entry open";
  EXPECT_EQ(zip_entry_close(archive), -1) << "no entry open";
  EXPECT_EQ(zip_entry_open(archive, ""), -1);
  EXPECT_EQ(zip_entry_open(archive, nullptr), -1);
  ASSERT_EQ(zip_entry_open(archive, "first.txt"), 0);
  // The refused open must not disturb first.txt, which receives the next write.
  EXPECT_EQ(zip_entry_open(archive, "second.txt"), -1) << "one entry at a time";
  EXPECT_EQ(zip_entry_write(archive, "abc", 3), 0);
  // Left open: closing the archive finishes it.
  EXPECT_EQ(zip_close(archive), 0);
  expectUnzipAccepts(path);
  EXPECT_EQ(extracted(path, "first.txt"), "abc");
}

TEST(ZipWriter, ReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("old.zip").ToStdString();
  TempDir::write(path, wxString('z', 10000));
  const UniqueDescriptor file(openForArchive(path));
  ZipArchive* archive = zip_open_descriptor(file.get(), 0);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_close(archive), 0);
  const Bytes bytes = readFile(path);
  ASSERT_EQ(bytes.size(), 22u) << "an empty archive is its end record alone";
  EXPECT_EQ(le32(bytes, 0), 0x06054b50u);
}

// The end record counts entries in 16 bits, so 65535 is the most it can hold; one more would wrap
// to 0. The refused open must still leave an archive that closes and tests well.
TEST(ZipWriter, StopsAtTheLastEntryTheEndRecordCanCount) {
  if (!unzipInstalled()) GTEST_SKIP() << "unzip and zipinfo are not installed (scripts/setup)";
  TempDir dir;
  const std::string path = dir.file("many.zip").ToStdString();
  const UniqueDescriptor file(openForArchive(path));
  ZipArchive* archive = zip_open_descriptor(file.get(), 0);
  ASSERT_NE(archive, nullptr);
  for (int i = 0; i < 65535; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_EQ(zip_entry_open(archive, name.c_str()), 0) << i;
    ASSERT_EQ(zip_entry_close(archive), 0) << i;
  }
  EXPECT_EQ(zip_entry_open(archive, "one-too-many"), -1);
  EXPECT_EQ(zip_close(archive), 0);
  expectUnzipAccepts(path);
}

// 64 writes of 64 MiB make 4294967296 bytes, one more than a 32-bit size field holds. The writes
// themselves succeed and the close reports the excess. Deflating zeros keeps the file on disk
// small.
TEST(ZipWriter, RefusesToCloseAnEntryOf4GiB) {
  TempDir dir;
  const std::string path = dir.file("huge.zip").ToStdString();
  const UniqueDescriptor file(openForArchive(path));
  ZipArchive* archive = zip_open_descriptor(file.get(), 1);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_entry_open(archive, "zeros.bin"), 0);
  const std::string zeros(64u << 20, '\0');
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zip_entry_write(archive, zeros.data(), zeros.size()), 0);
  EXPECT_EQ(zip_entry_close(archive), -1);
  // The refused entry is left out; the archive still closes, without it.
  EXPECT_EQ(zip_close(archive), 0);
  // Only the end record remains, so the refused entry's header and data must be cut from the file
  // too.
  EXPECT_EQ(readFile(path).size(), 22u);
}

// Every write to /dev/full fails for lack of space. Opening the archive still succeeds, opening an
// entry fails on its local header, and closing fails on the end record.
TEST(ZipWriter, ReportsFailedWritesOfHeadersAndDirectory) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  const UniqueDescriptor file(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ZipArchive* archive = zip_open_descriptor(file.get(), 0);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_entry_open(archive, "name.txt"), -1);
  EXPECT_EQ(zip_close(archive), -1);
}

// Lowers the largest file this process may write, and turns the signal that exceeding it
// raises into a plain write error, for the object's lifetime.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignored before the limit drops, since the signal's default action ends the process. A write
    // past the limit then fails with EFBIG.
    savedHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    // Only the soft limit is lowered; the hard one stays, so the destructor can raise it again
    // without privileges.
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    // The limit goes back before the handler, so the signal is never deadly while the low limit
    // holds.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
  }
  // A copy would restore the limit and handler a second time, perhaps in the middle of another
  // object's lifetime.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved{};
  sighandler_t savedHandler = SIG_DFL;
};

TEST(ZipWriter, AnEntryWhoseDataCouldNotBeWrittenIsLeftOut) {
  if (!unzipInstalled()) GTEST_SKIP() << "unzip and zipinfo are not installed (scripts/setup)";
  TempDir dir;
  const std::string path = dir.file("full.zip").ToStdString();
  const std::string data(1u << 20, 'd');
  {
    // Half of the 1 MiB that level 0 stores uncompressed, yet ample for kept.txt. The block ends
    // before unzip runs, as child processes inherit the limit and the ignored signal.
    const ScopedFileSizeLimit limit(512 * 1024);
    const UniqueDescriptor file(openForArchive(path));
    ZipArchive* archive = zip_open_descriptor(file.get(), 0);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(zip_entry_open(archive, "kept.txt"), 0);
    ASSERT_EQ(zip_entry_write(archive, "kept", 4), 0);
    ASSERT_EQ(zip_entry_close(archive), 0);
    ASSERT_EQ(zip_entry_open(archive, "too-large.bin"), 0);
    EXPECT_EQ(zip_entry_write(archive, data.data(), data.size()), -1);
    EXPECT_EQ(zip_entry_write(archive, "more", 4), -1) << "the entry stays failed";
    EXPECT_EQ(zip_entry_close(archive), -1);
    // The failed entry may have filled the file up to the limit. The directory fits only if it is
    // written over that data, right after kept.txt.
    EXPECT_EQ(zip_close(archive), 0);
  }
  expectUnzipAccepts(path);
  const std::vector<std::string> lines = zipinfoLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept.txt"), std::string::npos) << lines[0];
}

// Local wall-clock time, whatever zone the process is in.
struct StampCase {
  // A POSIX TZ string, whose sign counts westward: "XST-2" is two hours ahead of UTC.
  const char* zone;
  std::time_t moment;
  // Hour * 2048 + minute * 32 + second / 2, so 13:45:31 ends in 15 and loses its odd second.
  std::uint16_t time;
  // (Year - 1980) * 512 + month * 32 + day, so the year 2000 counts as 20.
  std::uint16_t date;
};

class DosTimestamps : public testing::TestWithParam<StampCase> {};

// Moments outside 1980 to 2107 must be held to the nearest end of the range, as the seven bits of
// the year would otherwise wrap.
TEST_P(DosTimestamps, AreLocalTimeInTwoSecondSteps) {
  const StampCase& param = GetParam();
  ScopedEnv zone("TZ", param.zone);
  // Makes the C library take up the changed TZ before the conversion.
  tzset();
  const DosTimestamp stamp = dosTimestampOf(param.moment);
  EXPECT_EQ(stamp.time, param.time);
  EXPECT_EQ(stamp.date, param.date);
}

// 951831931 is 2000-02-29 13:45:31 UTC; 315532800 is 1980-01-01 00:00:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Moments, DosTimestamps,
    testing::Values(StampCase{"UTC0", 951831931, 13 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 29},
                    // Two hours east of Greenwich.
                    StampCase{"XST-2", 951831931, 15 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 29},
                    StampCase{"UTC0", 315532800, 0, 1 * 32 + 1},
                    // Before the format's epoch: its first moment.
                    StampCase{"UTC0", 0, 0, 1 * 32 + 1},
                    // 2107-12-31 23:59:59 and later: its last.
                    StampCase{"UTC0", 4354819199, 23 * 2048 + 59 * 32 + 29,
                              127 * 512 + 12 * 32 + 31},
                    StampCase{"UTC0", 4354819200 + 86400 * 400, 23 * 2048 + 59 * 32 + 29,
                              127 * 512 + 12 * 32 + 31}));

}  // namespace
