/*
 * Ties the controller's files to the port table and to the peers behind the ports. A line written
 * into attach ends in a port marked used and a peer parked in starting, which afterAnswer starts.
 * A peer leaves its port either by a detach or by its own callback; both ways free the port under
 * the lock and put the peer into retired, to be joined later without the lock. Workloads hold
 * their own reference to the peer, so a detach in the middle of one does not destroy it under
 * them.
 */
#include "testbed/vhcisim/VhciSimulator.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testbed/vhcisim/VhciBulkLoopback.h"
#include "testbed/vhcisim/VhciControlLines.h"
#include "testbed/vhcisim/VhciEnumeration.h"
#include "testbed/vhcisim/VhciFilesystem.h"
#include "testbed/vhcisim/VhciMountNamespace.h"
#include "testbed/vhcisim/VhciPeer.h"
#include "testbed/vhcisim/VhciRequests.h"
#include "testbed/vhcisim/VhciSocketFetch.h"
#include "testbed/vhcisim/VhciUnlinkProbe.h"

namespace {

// Falls back to group 0 when the system has no such group.
gid_t controlGroup() {
  const group* found = getgrnam("rmxu");
  return found != nullptr ? found->gr_gid : 0;
}

VhciPeer::Deadline deadlineAfter(std::chrono::milliseconds bound) {
  return std::chrono::steady_clock::now() + bound;
}

void logLine(const std::string& line) { std::fprintf(stderr, "vhcisim: %s\n", line.c_str()); }

// A written line as the log shows it: without its newline.
std::string quoted(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return "\"" + text + "\"";
}

}  // namespace

// The table is sized from options and attached from the table, so these members must stay declared
// in that order.
VhciSimulator::VhciSimulator(VhciSimOptions chosen)
    : options(std::move(chosen)),
      table(options.controllers, options.preFourThirteen),
      moduleLoaded(options.loaded),
      attached(table.portCount()) {
  // Peers keep references into this array. It is declared before the lists of peers and so
  // destroyed after them.
  seqnums = std::make_unique<std::atomic<std::uint32_t>[]>(table.rootHubCount());
  for (unsigned hub = 0; hub < table.rootHubCount(); ++hub) seqnums[hub] = 1;
  // The base is private, so the conversion has to happen here; inside make_unique it would not be
  // accessible.
  VhciFileHandler& files = *this;
  filesystem = std::make_unique<VhciFilesystem>(files, controlGroup(),
                                                options.udevRulesMissing ? 0200 : 0220);
}

// The filesystem stops first, since an attach served after detachAll would leave a peer that
// nobody detaches. The joins come before the members go because the peers' callbacks use this
// object.
VhciSimulator::~VhciSimulator() {
  filesystem->stop();
  detachAll();
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& peer : starting) retired.push_back(std::move(peer));
    starting.clear();
  }
  joinRetired();
  if (tmpfsMounted) umount2(options.platformDirectory.c_str(), MNT_DETACH);
}

std::string VhciSimulator::controllerDirectory() const {
  return options.platformDirectory + (options.preFourThirteen ? "/vhci_hcd" : "/vhci_hcd.0");
}

bool VhciSimulator::mount(std::string& error) {
  // Asked before anything is mounted, as the tmpfs hides the platform directory for the whole
  // mount namespace.
  error = mountNamespaceProblem();
  if (!error.empty()) return false;
  if (::mount("tmpfs", options.platformDirectory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0755") != 0) {
    error = "cannot mount a tmpfs on " + options.platformDirectory + ": " + std::strerror(errno);
    return false;
  }
  tmpfsMounted = true;
  const std::string directory = controllerDirectory();
  if (mkdir(directory.c_str(), 0755) != 0) {
    error = "cannot make " + directory + ": " + std::strerror(errno);
  } else if (filesystem->mount(directory, error)) {
    return true;
  }
  // Reached when the directory or the filesystem failed: the tmpfs goes again, so a failed mount
  // leaves nothing for the destructor to undo.
  umount2(options.platformDirectory.c_str(), MNT_DETACH);
  tmpfsMounted = false;
  return false;
}

void VhciSimulator::load() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    moduleLoaded = true;
  }
  changed.notify_all();
}

void VhciSimulator::detachAll() {
  // ports() returns a copy and releases the lock, which detachPort then takes itself. A port that
  // its peer frees in the meantime only gives an EINVAL, ignored here.
  for (const VhciPort& port : ports()) {
    if (port.used) detachPort(port.port);
  }
}

void VhciSimulator::unload() {
  detachAll();
  joinRetired();
  {
    std::lock_guard<std::mutex> lock(mutex);
    moduleLoaded = false;
  }
  changed.notify_all();
}

std::vector<VhciPort> VhciSimulator::ports() const {
  std::lock_guard<std::mutex> lock(mutex);
  return table.all();
}

std::vector<std::string> VhciSimulator::attachRequests() const {
  std::lock_guard<std::mutex> lock(mutex);
  return attachLog;
}

bool VhciSimulator::waitForPort(unsigned port, bool used, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex);
  if (port >= table.portCount()) return false;
  // Returns at once when the port is already in the wanted state, and false when the bound passes
  // without it.
  return changed.wait_for(lock, bound, [&] { return table.port(port).used == used; });
}

// Joins before returning, whereas a write into detach leaves the join to afterAnswer so that the
// writer is not kept waiting for it.
int VhciSimulator::detach(unsigned port) {
  const int error = detachPort(port);
  joinRetired();
  return error;
}

bool VhciSimulator::loaded() const {
  std::lock_guard<std::mutex> lock(mutex);
  return moduleLoaded;
}

// Needs no lock: the number of ports is fixed at construction.
unsigned VhciSimulator::statusFileCount() const { return table.statusFileCount(); }

std::string VhciSimulator::readText(VhciFile file, unsigned index) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (file == VhciFile::Nports) return std::to_string(table.portCount()) + "\n";
  return table.statusText(index);
}

int VhciSimulator::write(VhciFile file, const std::string& text, pid_t writerThread) {
  if (file == VhciFile::Attach) return attach(text, writerThread);
  const auto port = parseDetachLine(text);
  if (!port) {
    logLine("detach: malformed line " + quoted(text));
    return EINVAL;
  }
  return detachPort(*port);
}

// Swapping the list out under the lock hands each parked peer to one call only, and lets start run
// without the lock.
void VhciSimulator::afterAnswer() {
  std::vector<std::shared_ptr<VhciPeer>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ready.swap(starting);
  }
  for (const auto& peer : ready) peer->start();
  joinRetired();
}

// The order decides the error: speed 5 on high-speed port 3 is EINVAL even while that port is in
// use. EBUSY is left for a request that would otherwise fit. The caller holds the lock.
int VhciSimulator::checkAttachLocked(unsigned port, unsigned speed, std::string& reason) const {
  if (port >= table.portCount()) {
    reason = "no port " + std::to_string(port);
    return EINVAL;
  }
  if (!table.speedFits(port, speed)) {
    reason = "speed " + std::to_string(speed) + " does not fit port " + std::to_string(port);
    return EINVAL;
  }
  if (table.port(port).used) {
    reason = "port " + std::to_string(port) + " is in use";
    return EBUSY;
  }
  return 0;
}

int VhciSimulator::attach(const std::string& text, pid_t writerThread) {
  const auto line = parseAttachLine(text);
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Logged before any check, so refused and malformed lines are kept too.
    attachLog.push_back(text);
    if (!line) {
      logLine("attach: malformed line " + quoted(text));
      return EINVAL;
    }
    if (const int error = checkAttachLocked(line->port, line->speed, reason); error != 0) {
      logLine("attach: " + reason);
      return error;
    }
  }
  SimFd socket(fetchDescriptor(writerThread, line->socket, reason));
  if (!socket.valid() || !isConnectedUnixStream(socket.get(), reason)) {
    logLine("attach: socket " + std::to_string(line->socket) + " of thread " +
            std::to_string(writerThread) + ": " + reason);
    return EINVAL;
  }
  std::lock_guard<std::mutex> lock(mutex);
  // The lock was released while the socket was fetched, so another attach may have taken the port
  // since the first check. This second check is the one that counts; the first spares the fetch
  // for a line that is refused anyway.
  if (const int error = checkAttachLocked(line->port, line->speed, reason); error != 0) {
    logLine("attach: " + reason);
    return error;
  }
  const unsigned port = line->port;
  // Ids start at 1, so the 0 of an empty Attachment matches no peer. If port 2 is detached and
  // attached again, going from id 4 to 5, a late callback carrying 4 is ignored.
  const std::uint64_t id = ++attachments;
  VhciPeer::Handlers handlers;
  handlers.onFatal = [this, port, id](const std::string& error) { dropAttachment(port, id, error); };
  handlers.onEnd = [this, port, id] { dropAttachment(port, id, {}); };
  auto peer = std::make_shared<VhciPeer>(std::move(socket), line->devid,
                                         seqnums[table.rootHubOf(port)], std::move(handlers));
  table.markUsed(port, line->speed, line->devid, line->socket);
  // Copies the pointer; the move into starting must come after it.
  attached[port] = Attachment{peer, id};
  starting.push_back(std::move(peer));
  changed.notify_all();
  return 0;
}

int VhciSimulator::detachPort(unsigned port) {
  std::shared_ptr<VhciPeer> peer;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (port >= table.portCount() || !table.port(port).used) {
      logLine("detach: port " + std::to_string(port) + " is not in use");
      return EINVAL;
    }
    table.markFree(port);
    peer = std::move(attached[port].peer);
    attached[port] = Attachment{};
    // A copy goes into the list, so the peer survives until stop() below even if another thread
    // empties the list and joins first.
    retired.push_back(peer);
  }
  changed.notify_all();
  peer->stop();
  return 0;
}

// Runs on the peer's reader thread. An empty text stands for the end of the stream, as onEnd
// passes it; other text is the fatal error.
void VhciSimulator::dropAttachment(unsigned port, std::uint64_t id, const std::string& fatal) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (attached[port].id != id) return;
    if (fatal.empty()) {
      table.noteStreamEnded(port);
      logLine("port " + std::to_string(port) + ": the device ended the connection");
    } else {
      table.noteFatal(port, fatal);
      logLine("port " + std::to_string(port) + ": detached after a fatal reply");
    }
    table.markFree(port);
    // The peer stops itself once this returns; it is joined on another thread later.
    retired.push_back(std::move(attached[port].peer));
    attached[port] = Attachment{};
  }
  changed.notify_all();
}

std::shared_ptr<VhciPeer> VhciSimulator::peerOf(unsigned port) const {
  std::lock_guard<std::mutex> lock(mutex);
  return port < attached.size() ? attached[port].peer : nullptr;
}

// Joins without the lock, because a reader thread may be waiting for it in dropAttachment and
// could then never end.
void VhciSimulator::joinRetired() {
  std::vector<std::shared_ptr<VhciPeer>> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    done.swap(retired);
  }
  for (const auto& peer : done) peer->join();
}

// Report needs a default constructor and an error member for the case of a free port. The local
// pointer keeps the peer alive until the workload returns.
template <class Report, class Workload>
Report VhciSimulator::onPeer(unsigned port, Workload workload) {
  const auto peer = peerOf(port);
  if (!peer) {
    Report report;
    report.error = "port " + std::to_string(port) + " is not in use";
    return report;
  }
  return workload(*peer);
}

VhciEnumerationReport VhciSimulator::enumerate(unsigned port, bool raw,
                                               std::chrono::milliseconds bound) {
  return onPeer<VhciEnumerationReport>(
      port, [&](VhciPeer& peer) { return enumerateDevice(peer, raw, deadlineAfter(bound)); });
}

VhciBulkReport VhciSimulator::bulkLoopback(unsigned port, const VhciBulkOptions& chosen,
                                           std::chrono::milliseconds bound) {
  // The leading :: picks the free function; the bare name would find this method.
  return onPeer<VhciBulkReport>(
      port, [&](VhciPeer& peer) { return ::bulkLoopback(peer, chosen, deadlineAfter(bound)); });
}

VhciUnlinkReport VhciSimulator::unlink(unsigned port, std::chrono::milliseconds bound) {
  return onPeer<VhciUnlinkReport>(
      port, [&](VhciPeer& peer) { return unlinkProbe(peer, deadlineAfter(bound)); });
}

// Does not go through onPeer because a completion has no place for the reason, which goes into
// error instead.
std::optional<VhciCompletion> VhciSimulator::transfer(unsigned port, const VhciRequest& request,
                                                      std::chrono::milliseconds bound,
                                                      std::string& error) {
  const auto peer = peerOf(port);
  if (!peer) {
    error = "port " + std::to_string(port) + " is not in use";
    return std::nullopt;
  }
  return vhcirequest::run(*peer, request, deadlineAfter(bound), error);
}
