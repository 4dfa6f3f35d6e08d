// stalledfs: a file whose reads never return, so that a test can hold a process in
// uninterruptible sleep and check that its waiter gives up on it.
//
//   stalledfs <mount directory>
//
// Run as root, in a mount namespace of your own (unshare -m --propagation private).
// Mounts a FUSE file system at the directory whose only entry is the regular file
// "stalled", prints "serving <mount directory>/stalled" once it answers, and serves it from
// /dev/fuse itself. Every read of the file reaches this program, which prints "holding a
// read", and is never answered: the reader waits in the kernel, and once a signal has reached
// it (SIGKILL too) it waits uninterruptibly, for as long as this program runs. SIGINT or
// SIGTERM ends the program; closing /dev/fuse then aborts the connection, which wakes every
// stalled reader with an error.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kStalledNode = FUSE_ROOT_ID + 1;
constexpr char kStalledName[] = "stalled";
constexpr std::uint64_t kStalledSize = 4096;
constexpr std::uint32_t kMaxWrite = 1 << 20;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Serves the mounted connection until it is stopped or the kernel ends it.
class StalledFileSystem {
 public:
  StalledFileSystem(int fuseDevice, std::string directory)
      : device(fuseDevice), mountPoint(std::move(directory)), started(std::time(nullptr)) {}

  // True when the end was asked for (a stop signal, an unmount); false on a failure.
  bool serve(const sigset_t& waitMask) {
    // The kernel refuses reads into a buffer that could not hold the largest write.
    std::vector<char> buffer(kMaxWrite + 4096);
    pollfd ready{device, POLLIN, 0};
    while (!stopRequested) {
      // The stop signals are let through only while waiting, so that none slips in between
      // a check of stopRequested and a wait that it would not end.
      if (ppoll(&ready, 1, nullptr, &waitMask) < 0 && errno != EINTR) return failed("poll");
      if (stopRequested) break;
      const ssize_t length = read(device, buffer.data(), buffer.size());
      if (length < 0) {
        // ENOENT: the connection was aborted while a request was copied out; the next read
        // reports the end.
        if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
        if (errno == ENODEV || errno == ECONNABORTED) return true;
        return failed("read");
      }
      if (static_cast<std::size_t>(length) < sizeof(fuse_in_header)) continue;
      fuse_in_header header;
      std::memcpy(&header, buffer.data(), sizeof header);
      if (header.len != static_cast<std::uint32_t>(length)) continue;
      handle(header, buffer.data() + sizeof header,
             static_cast<std::size_t>(length) - sizeof header);
    }
    return true;
  }

 private:
  bool failed(const char* what) {
    std::fprintf(stderr, "stalledfs: %s on /dev/fuse failed: %s\n", what, std::strerror(errno));
    return false;
  }

  void handle(const fuse_in_header& header, const char* argument, std::size_t argumentSize) {
    switch (header.opcode) {
      case FUSE_INIT:
        return init(header, argument, argumentSize);
      // Reads stay unanswered on purpose, and so do interrupts of them: a reader that a
      // signal reached then waits uninterruptibly. Forgets take no answer.
      case FUSE_READ:
        // Said, so that a caller can wait until a reader is held rather than guess.
        std::printf("holding a read\n");
        std::fflush(stdout);
        return;
      case FUSE_INTERRUPT:
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        return;
      case FUSE_LOOKUP:
        return lookup(header, argument, argumentSize);
      case FUSE_GETATTR:
        return getattr(header);
      case FUSE_OPEN:
        return open(header, argument, argumentSize);
      case FUSE_OPENDIR:
        return opendir(header);
      case FUSE_READDIR:
        return readdir(header, argument, argumentSize);
      case FUSE_RELEASEDIR:
      case FUSE_RELEASE:
      case FUSE_FLUSH:
        return reply(header.unique, 0, nullptr, 0);
      case FUSE_GETXATTR:
        return reply(header.unique, ENODATA, nullptr, 0);
      case FUSE_ACCESS:
        return access(header, argument, argumentSize);
      case FUSE_STATFS:
        return statfs(header);
      default:
        return reply(header.unique, ENOSYS, nullptr, 0);
    }
  }

  void init(const fuse_in_header& header, const char* argument, std::size_t argumentSize) {
    // The fields every protocol version shares; later ones grew the request.
    struct {
      std::uint32_t major;
      std::uint32_t minor;
      std::uint32_t maxReadahead;
      std::uint32_t flags;
    } offered;
    if (argumentSize < sizeof offered) return reply(header.unique, EINVAL, nullptr, 0);
    std::memcpy(&offered, argument, sizeof offered);
    if (offered.major < FUSE_KERNEL_VERSION) return reply(header.unique, EPROTO, nullptr, 0);
    fuse_init_out answer{};
    // A newer major is answered with ours alone; the kernel then asks again in ours.
    answer.major = FUSE_KERNEL_VERSION;
    answer.minor = offered.major > FUSE_KERNEL_VERSION
                       ? FUSE_KERNEL_MINOR_VERSION
                       : std::min<std::uint32_t>(offered.minor, FUSE_KERNEL_MINOR_VERSION);
    answer.max_readahead = offered.maxReadahead;
    answer.max_write = kMaxWrite;
    answer.time_gran = 1;
    // Older minors read a shorter answer and refuse one of another size.
    std::size_t size = sizeof answer;
    if (answer.minor < 5) {
      size = FUSE_COMPAT_INIT_OUT_SIZE;
    } else if (answer.minor < 23) {
      size = FUSE_COMPAT_22_INIT_OUT_SIZE;
    }
    reply(header.unique, 0, &answer, size);
    if (offered.major > FUSE_KERNEL_VERSION || announced) return;
    // Only now do requests get answers, so a caller may take the line for readiness.
    std::printf("serving %s/%s\n", mountPoint.c_str(), kStalledName);
    std::fflush(stdout);
    announced = true;
  }

  void lookup(const fuse_in_header& header, const char* argument, std::size_t argumentSize) {
    const std::string name(argument, strnlen(argument, argumentSize));
    if (header.nodeid != FUSE_ROOT_ID || name != kStalledName) {
      return reply(header.unique, ENOENT, nullptr, 0);
    }
    fuse_entry_out entry{};
    entry.nodeid = kStalledNode;
    entry.generation = 1;
    entry.entry_valid = 1;
    entry.attr_valid = 1;
    entry.attr = attributesOf(kStalledNode);
    reply(header.unique, 0, &entry, sizeof entry);
  }

  void getattr(const fuse_in_header& header) {
    if (header.nodeid != FUSE_ROOT_ID && header.nodeid != kStalledNode) {
      return reply(header.unique, ENOENT, nullptr, 0);
    }
    fuse_attr_out answer{};
    answer.attr_valid = 1;
    answer.attr = attributesOf(header.nodeid);
    reply(header.unique, 0, &answer, sizeof answer);
  }

  void open(const fuse_in_header& header, const char* argument, std::size_t argumentSize) {
    fuse_open_in request{};
    std::memcpy(&request, argument, std::min(argumentSize, sizeof request));
    if (header.nodeid != kStalledNode) return reply(header.unique, EISDIR, nullptr, 0);
    if ((request.flags & O_ACCMODE) != O_RDONLY) return reply(header.unique, EROFS, nullptr, 0);
    fuse_open_out answer{};
    // Past the page cache, so that every read is a request that this program holds.
    answer.open_flags = FOPEN_DIRECT_IO;
    reply(header.unique, 0, &answer, sizeof answer);
  }

  void opendir(const fuse_in_header& header) {
    if (header.nodeid != FUSE_ROOT_ID) return reply(header.unique, ENOTDIR, nullptr, 0);
    fuse_open_out answer{};
    reply(header.unique, 0, &answer, sizeof answer);
  }

  void readdir(const fuse_in_header& header, const char* argument, std::size_t argumentSize) {
    fuse_read_in request{};
    std::memcpy(&request, argument, std::min(argumentSize, sizeof request));
    struct Entry {
      std::uint64_t node;
      const char* name;
      std::uint32_t type;
    };
    const Entry entries[] = {{FUSE_ROOT_ID, ".", DT_DIR},
                             {FUSE_ROOT_ID, "..", DT_DIR},
                             {kStalledNode, kStalledName, DT_REG}};
    // An entry's offset is the place of the one after it, where the next call resumes.
    std::vector<char> listing;
    for (std::uint64_t place = request.offset; place < std::size(entries); ++place) {
      const Entry& entry = entries[place];
      fuse_dirent record{};
      record.ino = entry.node;
      record.off = place + 1;
      record.namelen = static_cast<std::uint32_t>(std::strlen(entry.name));
      record.type = entry.type;
      const std::size_t recordSize = FUSE_DIRENT_SIZE(&record);
      if (listing.size() + recordSize > request.size) break;
      const std::size_t start = listing.size();
      listing.resize(start + recordSize);
      std::memcpy(listing.data() + start, &record, FUSE_NAME_OFFSET);
      std::memcpy(listing.data() + start + FUSE_NAME_OFFSET, entry.name, record.namelen);
    }
    reply(header.unique, 0, listing.data(), listing.size());
  }

  void access(const fuse_in_header& header, const char* argument, std::size_t argumentSize) {
    fuse_access_in request{};
    std::memcpy(&request, argument, std::min(argumentSize, sizeof request));
    int error = 0;
    if (request.mask & W_OK) {
      error = EROFS;
    } else if ((request.mask & X_OK) && header.nodeid == kStalledNode) {
      error = EACCES;
    }
    reply(header.unique, error, nullptr, 0);
  }

  void statfs(const fuse_in_header& header) {
    fuse_statfs_out answer{};
    answer.st.blocks = kStalledSize / 4096;
    answer.st.files = 2;
    answer.st.bsize = 4096;
    answer.st.frsize = 4096;
    answer.st.namelen = 255;
    reply(header.unique, 0, &answer, sizeof answer);
  }

  fuse_attr attributesOf(std::uint64_t node) const {
    fuse_attr attributes{};
    attributes.ino = node;
    attributes.atime = attributes.mtime = attributes.ctime = static_cast<std::uint64_t>(started);
    attributes.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
      attributes.mode = S_IFDIR | 0555;
      attributes.nlink = 2;
    } else {
      attributes.mode = S_IFREG | 0444;
      attributes.nlink = 1;
      attributes.size = kStalledSize;
      attributes.blocks = kStalledSize / 512;
    }
    return attributes;
  }

  // A failed answer concerns only its request (its caller may be gone); the connection's
  // end shows at the next read.
  void reply(std::uint64_t unique, int error, const void* body, std::size_t size) {
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    iovec parts[] = {{&header, sizeof header}, {const_cast<void*>(body), size}};
    if (writev(device, parts, size > 0 ? 2 : 1) < 0 && errno != ENOENT) {
      std::fprintf(stderr, "stalledfs: answer on /dev/fuse failed: %s\n", std::strerror(errno));
    }
  }

  const int device;
  const std::string mountPoint;
  const std::time_t started;
  bool announced = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stalledfs <mount directory>\n");
    return 1;
  }
  std::string mountPoint = argv[1];
  while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();

  // Blocked but for the wait in serve(), which either of them ends (EINTR).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t waitMask;
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  struct sigaction stop {};
  stop.sa_handler = requestStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  // Non-blocking: a request that its caller took back between the poll and the read must
  // not leave the program deaf to the stop signals.
  const int device = ::open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) {
    std::fprintf(stderr, "stalledfs: cannot open /dev/fuse: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string options =
      "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (mount("stalledfs", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    std::fprintf(stderr, "stalledfs: cannot mount on %s: %s\n", mountPoint.c_str(),
                 std::strerror(errno));
    close(device);
    return 1;
  }
  const bool ended = StalledFileSystem(device, mountPoint).serve(waitMask);
  // The last close of /dev/fuse aborts the connection and so wakes every stalled reader.
  close(device);
  umount2(mountPoint.c_str(), MNT_DETACH);
  return ended ? 0 : 1;
}
