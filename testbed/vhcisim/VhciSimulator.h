#pragma once
// A stand-in for the kernel's USB/IP virtual host controller (vhci_hcd): its sysfs files
// under <platform>/vhci_hcd.0 (a tmpfs over the platform directory, with a FUSE filesystem
// on the controller directory) and, on every attached port, the usbip peer that drives the
// device's socket as the kernel would (VhciPeer) when a workload asks it to.
//
// An attach is done inside the writer's write(), as the kernel does it: the socket is copied
// out of the writer's process, the port is marked used, the write is answered, and only then
// the peer starts; the writing thread may be the one that answers the peer's requests.
//
// Threads: the FUSE thread serves the files; each peer has a reader thread. Every public call
// may come from any other thread; every wait is bounded by its argument. The lock guards the
// port table, the attach log and the peers' list; it is never held while a peer is stopped,
// joined or waited for.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/vhcisim/VhciFileHandler.h"
#include "testbed/vhcisim/VhciPort.h"
#include "testbed/vhcisim/VhciPortTable.h"
#include "testbed/vhcisim/VhciReports.h"
#include "testbed/vhcisim/VhciSimOptions.h"
#include "testbed/vhcisim/VhciTransfer.h"

class VhciFilesystem;
class VhciPeer;

class VhciSimulator : private VhciFileHandler {
 public:
  explicit VhciSimulator(VhciSimOptions options = {});
  // Detaches every port and unmounts.
  ~VhciSimulator() override;
  VhciSimulator(const VhciSimulator&) = delete;
  VhciSimulator& operator=(const VhciSimulator&) = delete;

  // Lays the tmpfs and mounts the controller directory; false with the reason in error, and
  // always false in the machine's own mount namespace.
  bool mount(std::string& error);
  // <platform>/vhci_hcd.0, or <platform>/vhci_hcd before 4.13.
  std::string controllerDirectory() const;

  void load();
  // Detaches every port first.
  void unload();

  std::vector<VhciPort> ports() const;
  // Every line written into attach, accepted or not, in order.
  std::vector<std::string> attachRequests() const;
  bool waitForPort(unsigned port, bool used, std::chrono::milliseconds bound);
  // As a user writing the port into detach would: 0 or EINVAL.
  int detach(unsigned port);

  // The usbip peer's workloads on an attached port; each ends by bound at the latest.
  VhciEnumerationReport enumerate(unsigned port, bool raw, std::chrono::milliseconds bound);
  VhciBulkReport bulkLoopback(unsigned port, const VhciBulkOptions& options,
                              std::chrono::milliseconds bound);
  VhciUnlinkReport unlink(unsigned port, std::chrono::milliseconds bound);
  // One request of any kind, isochronous too; nothing with the reason in error when the port
  // is free, the request could not be sent or no reply came in time.
  std::optional<VhciCompletion> transfer(unsigned port, const VhciRequest& request,
                                         std::chrono::milliseconds bound, std::string& error);

 private:
  struct Attachment {
    std::shared_ptr<VhciPeer> peer;
    std::uint64_t id = 0;
  };

  bool loaded() const override;
  unsigned statusFileCount() const override;
  std::string readText(VhciFile file, unsigned index) const override;
  int write(VhciFile file, const std::string& text, pid_t writerThread) override;
  void afterAnswer() override;

  int attach(const std::string& text, pid_t writerThread);
  int checkAttachLocked(unsigned port, unsigned speed, std::string& reason) const;
  int detachPort(unsigned port);
  void detachAll();
  // Frees the port if the peer of that attachment is still on it; the peer then stops.
  void dropAttachment(unsigned port, std::uint64_t id, const std::string& fatal);
  std::shared_ptr<VhciPeer> peerOf(unsigned port) const;
  // The workload's report, or one that says the port is free.
  template <class Report, class Workload>
  Report onPeer(unsigned port, Workload workload);
  void joinRetired();

  const VhciSimOptions options;
  std::unique_ptr<std::atomic<std::uint32_t>[]> seqnums;  // one per root hub

  mutable std::mutex mutex;
  std::condition_variable changed;
  VhciPortTable table;
  bool moduleLoaded;
  std::vector<std::string> attachLog;
  std::vector<Attachment> attached;               // one per port
  std::vector<std::shared_ptr<VhciPeer>> starting;  // attached, start after the answer
  std::vector<std::shared_ptr<VhciPeer>> retired;   // stopped, still to join
  std::uint64_t attachments = 0;

  std::unique_ptr<VhciFilesystem> filesystem;
  bool tmpfsMounted = false;
};
