// Serves the controller directory through libfuse's low-level API. mount() creates the session and
// starts a thread whose serve() loop waits on the FUSE descriptor and an eventfd and passes
// requests to the callbacks, which reach their VhciFilesystem through the session's user data.
// Inode numbers are computed rather than stored, and the handler is asked anew whether the module
// is loaded, so files come and go without a table to update. stop() ends the thread first and only
// then takes the session down. The version macro has to precede the fuse header, which selects its
// API by it.
#define FUSE_USE_VERSION 35
#include "testbed/vhcisim/VhciFilesystem.h"

#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "testbed/hubsim/SimThreadName.h"

namespace {

constexpr fuse_ino_t kNportsInode = 2;
constexpr fuse_ino_t kAttachInode = 3;
constexpr fuse_ino_t kDetachInode = 4;
// Status file N has inode 16 + N: status is 16, status.2 is 18. This open-ended range lies above
// the fixed inodes, so it cannot run into them.
constexpr fuse_ino_t kFirstStatusInode = 16;
constexpr int kServePollMs = 1000;
// sysfs shows every attribute with this size, whatever it holds.
constexpr off_t kSysfsSize = 4096;

timespec now() {
  timespec time{};
  clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

VhciFilesystem& owner(fuse_req_t request) {
  return *static_cast<VhciFilesystem*>(fuse_req_userdata(request));
}

std::string statusName(unsigned index) {
  return index == 0 ? "status" : "status." + std::to_string(index);
}

// The node behind an inode, when the module is loaded and the node exists.
std::optional<VhciFilesystem::Node> nodeOf(const VhciFilesystem& fs, fuse_ino_t inode) {
  // Asked on every call, because the kernel may still hold an inode from before the module was
  // unloaded; such a request then finds no node.
  if (!fs.handler.loaded()) return std::nullopt;
  switch (inode) {
    case kNportsInode: return VhciFilesystem::Node{VhciFile::Nports, 0};
    case kAttachInode: return VhciFilesystem::Node{VhciFile::Attach, 0};
    case kDetachInode: return VhciFilesystem::Node{VhciFile::Detach, 0};
    default: break;
  }
  if (inode >= kFirstStatusInode && inode < kFirstStatusInode + fs.handler.statusFileCount()) {
    return VhciFilesystem::Node{VhciFile::Status, static_cast<unsigned>(inode - kFirstStatusInode)};
  }
  return std::nullopt;
}

struct Entry {
  std::string name;
  fuse_ino_t inode;
};

std::vector<Entry> entries(const VhciFilesystem& fs) {
  if (!fs.handler.loaded()) return {};
  std::vector<Entry> found{{"nports", kNportsInode}, {"attach", kAttachInode},
                           {"detach", kDetachInode}};
  for (unsigned i = 0; i < fs.handler.statusFileCount(); ++i) {
    found.push_back({statusName(i), kFirstStatusInode + i});
  }
  return found;
}

// Attributes of an inode; false when it does not exist now.
bool attributes(const VhciFilesystem& fs, fuse_ino_t inode, struct stat& attr) {
  attr = {};
  attr.st_ino = inode;
  attr.st_atim = attr.st_mtim = attr.st_ctim = fs.created;
  // Answered before the module check in nodeOf, so the directory itself can still be examined
  // while it is empty.
  if (inode == FUSE_ROOT_ID) {
    attr.st_mode = S_IFDIR | 0755;
    attr.st_nlink = 2;
    return true;
  }
  const auto node = nodeOf(fs, inode);
  if (!node) return false;
  const bool control = node->file == VhciFile::Attach || node->file == VhciFile::Detach;
  attr.st_mode = S_IFREG | (control ? fs.controlMode : 0444);
  attr.st_gid = control ? fs.controlGroup : 0;
  attr.st_nlink = 1;
  attr.st_size = kSysfsSize;
  return true;
}

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const VhciFilesystem& fs = owner(request);
  if (parent == FUSE_ROOT_ID) {
    for (const Entry& entry : entries(fs)) {
      // The zeroed reply also sets both cache timeouts to 0, so the kernel asks again instead of
      // keeping a name that may have vanished.
      fuse_entry_param reply{};
      if (entry.name == name && attributes(fs, entry.inode, reply.attr)) {
        reply.ino = entry.inode;
        fuse_reply_entry(request, &reply);
        return;
      }
    }
  }
  fuse_reply_err(request, ENOENT);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  struct stat attr;
  if (!attributes(owner(request), inode, attr)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  fuse_reply_attr(request, &attr, 0);
}

// The truncation of fopen(..., "w") and O_TRUNC: accepted and ignored, as sysfs does.
void setattr(fuse_req_t request, fuse_ino_t inode, struct stat*, int, fuse_file_info* info) {
  getattr(request, inode, info);
}

void readdir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  if (inode != FUSE_ROOT_ID) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  std::vector<Entry> all{{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}};
  for (const Entry& entry : entries(owner(request))) all.push_back(entry);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  // The offset is the index of the next entry to send, since each entry is stored with i + 1 as
  // its successor's position. An offset of 3 skips ".", ".." and nports and resumes at attach.
  for (std::size_t i = static_cast<std::size_t>(offset); i < all.size(); ++i) {
    struct stat attr {};
    attr.st_ino = all[i].inode;
    const std::size_t need =
        fuse_add_direntry(request, buffer.data() + used, size - used, all[i].name.c_str(), &attr,
                          static_cast<off_t>(i + 1));
    // fuse_add_direntry returns the size that it needs even when the entry does not fit, and
    // writes nothing then. The entry goes out with the next call instead.
    if (need > size - used) break;
    used += need;
  }
  // With the offset past the last entry this sends 0 bytes, which tells the kernel that the
  // listing is complete.
  fuse_reply_buf(request, buffer.data(), used);
}

void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  if (!nodeOf(owner(request), inode)) {
    fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
    return;
  }
  // Without direct_io the kernel would go by the nominal size of 4096 and serve reads from its
  // page cache, so a changed status could be missed.
  info->direct_io = 1;
  info->keep_cache = 0;
  fuse_reply_open(request, info);
}

void read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  const VhciFilesystem& fs = owner(request);
  const auto node = nodeOf(fs, inode);
  if (!node) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  if (node->file == VhciFile::Attach || node->file == VhciFile::Detach) {
    fuse_reply_err(request, EACCES);
    return;
  }
  const std::string text = fs.handler.readText(node->file, node->index);
  // Clamping keeps the subtraction below from wrapping. Reading a text of 100 bytes at offset 100
  // yields 0 bytes, which the reader takes as the end of the file.
  const auto start = std::min(static_cast<std::size_t>(offset < 0 ? 0 : offset), text.size());
  fuse_reply_buf(request, text.data() + start, std::min(size, text.size() - start));
}

void write(fuse_req_t request, fuse_ino_t inode, const char* data, size_t size, off_t,
           fuse_file_info*) {
  VhciFilesystem& fs = owner(request);
  const auto node = nodeOf(fs, inode);
  if (!node || (node->file != VhciFile::Attach && node->file != VhciFile::Detach)) {
    fuse_reply_err(request, node ? EACCES : ENOENT);
    return;
  }
  // Taken before any reply, because replying frees the request.
  const pid_t writer = fuse_req_ctx(request)->pid;
  // The data is not null-terminated, hence the explicit size. The offset is ignored: each write is
  // a command of its own.
  const int error = fs.handler.write(node->file, std::string(data, size), writer);
  if (error != 0) {
    fuse_reply_err(request, error);
  } else {
    // Acknowledges the full size; a smaller count would make many writers send the rest as another
    // command.
    fuse_reply_write(request, size);
  }
  // Reached whether the handler accepted the write or not. It runs on the serving thread, so the
  // next request waits until it returns.
  fs.handler.afterAnswer();
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.lookup = lookup;
  ops.getattr = getattr;
  ops.setattr = setattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  ops.write = write;
  return ops;
}

}  // namespace

VhciFilesystem::VhciFilesystem(VhciFileHandler& files, gid_t group, mode_t mode)
    : handler(files), controlGroup(group), controlMode(mode), created(now()),
      wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wakeup.valid()) throw std::system_error(errno, std::system_category(), "eventfd");
}

VhciFilesystem::~VhciFilesystem() { stop(); }

bool VhciFilesystem::mount(const std::string& directory, std::string& error) {
  char program[] = "vhcisim";
  char optionFlag[] = "-o";
  // allow_other admits users other than the one who mounted; default_permissions has the kernel
  // enforce the mode and group that attributes() reports.
  char options[] = "allow_other,default_permissions,fsname=vhci_hcd,subtype=vhcisim";
  char* argv[] = {program, optionFlag, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  const fuse_lowlevel_ops ops = operations();
  // The last argument comes back from fuse_req_userdata in owner(), so this object must not move
  // or die while the session exists. libfuse copies the operations table, so a local one is
  // enough.
  session = fuse_session_new(&args, &ops, sizeof ops, this);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    error = "fuse_session_new failed";
    return false;
  }
  if (fuse_session_mount(session, directory.c_str()) != 0) {
    error = "cannot mount FUSE on " + directory;
    fuse_session_destroy(session);
    // A null session makes stop() do nothing after a failed mount.
    session = nullptr;
    return false;
  }
  server = std::thread([this] {
    nameTestBedThread("tb-vhci-fs");
    serve();
  });
  return true;
}

void VhciFilesystem::stop() {
  if (session == nullptr) return;
  // Set before the wake-up is written, so that the server finds the flag when the eventfd rouses
  // it.
  stopping = true;
  const std::uint64_t one = 1;
  if (::write(wakeup.get(), &one, sizeof one) < 0) {
    // Without the wake-up the server still sees the flag within one poll.
  }
  // serve() uses the session until it returns, so it must have ended before the session is
  // unmounted and destroyed.
  if (server.joinable()) server.join();
  // Lazy: neither this unmount nor closing the device waits for anyone using the mount; their
  // requests fail once the connection is gone.
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  session = nullptr;
}

void VhciFilesystem::serve() {
  fuse_buf buffer{};
  while (!stopping && !fuse_session_exited(session)) {
    pollfd events[2] = {{fuse_session_fd(session), POLLIN, 0}, {wakeup.get(), POLLIN, 0}};
    // The eventfd is never drained. Only stop() writes it, after setting the flag, so this
    // continue leads to the loop condition that ends the loop.
    if (poll(events, 2, kServePollMs) <= 0 || events[1].revents != 0) continue;
    // The FUSE device reports an error once the filesystem has been unmounted from outside.
    if ((events[0].revents & (POLLERR | POLLHUP)) != 0) break;
    // The first call allocates the buffer's memory and later calls reuse it, so it is freed once,
    // after the loop.
    const int received = fuse_session_receive_buf(session, &buffer);
    if (received == -EINTR || received == -EAGAIN) continue;
    if (received <= 0) break;
    fuse_session_process_buf(session, &buffer);
  }
  std::free(buffer.mem);
}
