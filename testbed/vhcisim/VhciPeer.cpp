/*
 * Sends usbip requests over a socket and matches the device's replies to them by sequence number.
 * submit() and unlink() register an entry in pending and send on the caller's thread; the reader
 * thread gathers bytes in received, cuts whole replies out of them and marks their entries done;
 * wait() hands the result over and removes the entry. mutex guards pending and stopped, while
 * sendMutex keeps requests whole and in order on the wire and is taken before mutex. A malformed
 * reply or a closed connection ends the peer for good.
 */
#include "testbed/vhcisim/VhciPeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "testbed/hubsim/SimThreadName.h"

namespace {

using vhciwire::kHeaderSize;
using vhciwire::kIsoDescriptorSize;

// How long the reader sleeps in one poll when nothing happens; stop() wakes it at once.
constexpr int kReaderPollMs = 1000;
constexpr std::size_t kReadChunk = 65536;

int remainingMs(VhciPeer::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A deadline that has passed gives 0, and so does one less than a millisecond away, because the
  // cast truncates.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

VhciPeer::VhciPeer(SimFd connection, std::uint32_t device, std::atomic<std::uint32_t>& counter,
                   Handlers callbacks)
    : socket(std::move(connection)),
      wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      devid(device),
      seqnums(counter),
      handlers(std::move(callbacks)) {
  if (!wakeup.valid()) throw std::system_error(errno, std::system_category(), "eventfd");
}

VhciPeer::~VhciPeer() {
  stop();
  join();
}

void VhciPeer::start() { reader = std::thread([this] {
    nameTestBedThread("tb-vhci-peer");
    read();
  }); }

void VhciPeer::join() {
  // The handlers run on the reader thread, and a thread cannot join itself; called from there,
  // this returns without waiting.
  if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
}

void VhciPeer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first call does the work. The destructor and the end of read() call stop() again
    // without harm.
    if (stopped) return;
    stopped = true;
    for (auto& [seqnum, entry] : pending) {
      // Results that already arrived are kept. The others end with kStatusNoDevice and stay in the
      // map, so a wait() that starts only later still gets an answer.
      if (!entry.done) {
        VhciCompletion gone;
        gone.status = kStatusNoDevice;
        completeLocked(seqnum, std::move(gone));
      }
    }
  }
  // Shut down rather than closed, so that the descriptor stays valid while the reader may still be
  // polling it.
  shutdown(socket.get(), SHUT_RDWR);
  const std::uint64_t one = 1;
  if (write(wakeup.get(), &one, sizeof one) < 0) {
    // Only an overflowing counter refuses the write; the shutdown wakes the reader anyway.
  }
}

std::optional<std::uint32_t> VhciPeer::submit(const VhciRequest& request, Deadline deadline,
                                              std::string& error) {
  Pending entry;
  // Direction, length and packet count are kept because takeRetSubmit needs them to check the
  // reply and to work out its size.
  entry.direction = request.direction;
  entry.length = request.bufferLength();
  entry.packets = static_cast<std::int32_t>(request.isoPackets.size());

  vhciwire::Submit submit;
  submit.devid = devid;
  submit.direction = request.direction;
  submit.ep = request.ep;
  submit.transferFlags = request.transferFlags;
  submit.transferBufferLength = entry.length;
  submit.numberOfPackets = entry.packets;
  submit.interval = request.interval;
  submit.setup = request.setup;
  // Numbered under the send lock so that the numbers leave in order.
  std::lock_guard<std::mutex> sending(sendMutex);
  submit.seqnum = seqnums.fetch_add(1);
  const auto header = vhciwire::encodeSubmit(submit);
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  // On the wire the header comes first, then the OUT data, then the ISO descriptors. An IN request
  // has no data part, only the length in its header.
  if (request.direction == vhciwire::kDirectionOut) {
    bytes.insert(bytes.end(), request.outData.begin(), request.outData.end());
  }
  for (const auto& packet : request.isoPackets) {
    std::uint8_t descriptor[kIsoDescriptorSize];
    vhciwire::encodeIsoPacket(descriptor, packet);
    bytes.insert(bytes.end(), descriptor, descriptor + kIsoDescriptorSize);
  }
  return send(entry, bytes, deadline, error);
}

std::optional<std::uint32_t> VhciPeer::unlink(std::uint32_t seqnum, Deadline deadline,
                                              std::string& error) {
  Pending entry;
  entry.isUnlink = true;
  entry.unlinkTarget = seqnum;
  std::lock_guard<std::mutex> sending(sendMutex);
  // The unlink has a number of its own, and the device's RET_UNLINK carries that one. The caller
  // waits on the returned number, not on the target's.
  const std::uint32_t own = seqnums.fetch_add(1);
  const auto header = vhciwire::encodeUnlink(own, devid, vhciwire::kDirectionOut, 0, seqnum);
  return send(entry, std::vector<std::uint8_t>(header.begin(), header.end()), deadline, error);
}

std::optional<std::uint32_t> VhciPeer::send(Pending entry, std::vector<std::uint8_t> bytes,
                                            Deadline deadline, std::string& error) {
  // The sequence number follows the 32-bit command in the header, hence offset 4.
  const std::uint32_t seqnum = vhciwire::getU32(bytes.data() + 4);
  {
    // Registered before the bytes leave: the reply may come before send() returns.
    std::lock_guard<std::mutex> lock(mutex);
    // Checked under the lock that stop() holds while it ends the open entries, so no entry can
    // slip in after that sweep and wait for a reply that never comes.
    if (stopped) {
      error = "the port is detached";
      return std::nullopt;
    }
    pending[seqnum] = entry;
  }
  if (!sendAll(bytes, deadline, error)) {
    // The caller gets no number on failure and could never collect the entry, so it is removed
    // here.
    std::lock_guard<std::mutex> lock(mutex);
    pending.erase(seqnum);
    return std::nullopt;
  }
  return seqnum;
}

bool VhciPeer::sendAll(const std::vector<std::uint8_t>& bytes, Deadline deadline,
                       std::string& error) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_DONTWAIT leaves all waiting to the poll below, which knows the deadline. MSG_NOSIGNAL
    // turns a closed connection into an error instead of a SIGPIPE that would end the process.
    const ssize_t count = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      // The socket may take only a part: after 100 of 148 bytes the next round sends the remaining
      // 48.
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      error = std::string("send: ") + std::strerror(errno);
      return false;
    }
    pollfd writable{socket.get(), POLLOUT, 0};
    const int wait = remainingMs(deadline);
    // Only a timeout gives up here. An interrupted poll goes round again with whatever time is
    // left.
    if (wait == 0 || poll(&writable, 1, wait) == 0) {
      error = "the device did not take the request in time";
      return false;
    }
  }
  return true;
}

std::optional<VhciCompletion> VhciPeer::wait(std::uint32_t seqnum, Deadline deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  const auto found = pending.find(seqnum);
  // A number that was never issued or whose result was already collected looks the same to the
  // caller as a timeout.
  if (found == pending.end()) return std::nullopt;
  // A wake-up of its own, so that a completion wakes only the caller it belongs to.
  std::condition_variable completed;
  found->second.waiter = &completed;
  // The condition is tested before sleeping, so a reply that came before this call is returned at
  // once.
  const bool done = completed.wait_until(lock, deadline, [&] { return found->second.done; });
  // The condition variable dies with this call, so the entry must not keep pointing to it. After a
  // timeout the entry itself stays: a late reply is still matched, and another wait() can fetch
  // it.
  found->second.waiter = nullptr;
  if (!done) return std::nullopt;
  VhciCompletion completion = std::move(found->second.completion);
  pending.erase(found);
  return completion;
}

// Notified under the lock: the waiter's condition lives on its stack only while it waits,
// and it cannot stop waiting before it holds the lock again.
void VhciPeer::completeLocked(std::uint32_t seqnum, VhciCompletion completion) {
  Pending& entry = pending.at(seqnum);
  entry.done = true;
  entry.completion = std::move(completion);
  if (entry.waiter) entry.waiter->notify_one();
}

void VhciPeer::read() {
  std::string fatal;
  bool ended = false;
  while (fatal.empty() && !ended) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopped) return;
    }
    pollfd events[2] = {{socket.get(), POLLIN, 0}, {wakeup.get(), POLLIN, 0}};
    // Timeouts, errors and the wake-up all go back to the check of stopped at the top.
    if (poll(events, 2, kReaderPollMs) <= 0 || events[1].revents != 0) continue;
    std::uint8_t chunk[kReadChunk];
    const ssize_t count = recv(socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // Zero is an orderly close by the device; any other receive error is treated as the same end.
    if (count <= 0) {
      ended = true;
      break;
    }
    received.insert(received.end(), chunk, chunk + count);
    // One chunk can hold several replies or only a piece of one. If 100 bytes bring two bare
    // 48-byte replies, both are taken and the last 4 bytes stay in received for the next chunk.
    for (Parse result = Parse::Taken; result == Parse::Taken;) result = takeReply(fatal);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;  // our own shutdown, not the device's doing
  }
  if (!fatal.empty()) {
    std::fprintf(stderr, "vhcisim: devid %08x: fatal: %s\n", devid, fatal.c_str());
    handlers.onFatal(fatal);
  } else {
    handlers.onEnd();
  }
  // Runs after the handler, so requests still open at that point end with kStatusNoDevice only
  // once the handler has returned.
  stop();
}

VhciPeer::Parse VhciPeer::takeReply(std::string& error) {
  // received is touched by the reader thread alone and so needs no lock.
  if (received.size() < kHeaderSize) return Parse::NeedMore;
  const vhciwire::Reply reply = vhciwire::decodeReply(received.data());
  if (reply.command == vhciwire::kRetSubmit) return takeRetSubmit(reply, error);
  if (reply.command == vhciwire::kRetUnlink) return takeRetUnlink(reply, error);
  error = "unknown command " + std::to_string(reply.command) + " from the device";
  // The length of an unknown reply is unknown as well, so the start of the next one cannot be
  // found and the stream is lost.
  return Parse::Fatal;
}

VhciPeer::Parse VhciPeer::takeRetSubmit(const vhciwire::Reply& reply, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = pending.find(reply.seqnum);
  // A second reply to the same request is refused like an unknown number, as is a RET_SUBMIT for a
  // request that its unlink has already ended.
  if (found == pending.end() || found->second.done || found->second.isUnlink) {
    error = "RET_SUBMIT with unknown sequence number " + std::to_string(reply.seqnum);
    return Parse::Fatal;
  }
  const Pending& entry = found->second;
  // Checked before the value serves as a size, since a negative one would become huge when cast.
  // For a request of 64 bytes, 64 is accepted and 65 is not.
  if (reply.actualLength < 0 || reply.actualLength > entry.length) {
    error = "RET_SUBMIT " + std::to_string(reply.seqnum) + ": actual length " +
            std::to_string(reply.actualLength) + " above the request's " +
            std::to_string(entry.length);
    return Parse::Fatal;
  }
  // The opposite mismatch passes, because the size of the payload below follows the request's
  // direction alone.
  if (entry.direction == vhciwire::kDirectionOut && reply.direction == vhciwire::kDirectionIn) {
    error = "RET_SUBMIT " + std::to_string(reply.seqnum) + ": IN data for an OUT request";
    return Parse::Fatal;
  }
  if (reply.numberOfPackets != entry.packets) {
    error = "RET_SUBMIT " + std::to_string(reply.seqnum) + ": " +
            std::to_string(reply.numberOfPackets) + " ISO packets for a request of " +
            std::to_string(entry.packets);
    return Parse::Fatal;
  }
  // For an OUT request the actual length counts the bytes that the device took; no data follows
  // the header.
  const std::size_t dataSize =
      entry.direction == vhciwire::kDirectionIn ? static_cast<std::size_t>(reply.actualLength) : 0;
  const std::size_t total =
      kHeaderSize + dataSize + static_cast<std::size_t>(entry.packets) * kIsoDescriptorSize;
  // Nothing has been consumed yet, so the same reply is parsed again from its header when more
  // bytes arrive. The steps before this line must therefore leave no trace.
  if (received.size() < total) return Parse::NeedMore;

  VhciCompletion completion;
  completion.status = reply.status;
  completion.actualLength = reply.actualLength;
  completion.startFrame = reply.startFrame;
  completion.errorCount = reply.errorCount;
  completion.data.assign(received.begin() + kHeaderSize,
                         received.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + dataSize));
  std::uint64_t isoTotal = 0;
  for (std::int32_t i = 0; i < entry.packets; ++i) {
    const auto packet = vhciwire::decodeIsoPacket(received.data() + kHeaderSize + dataSize +
                                                  static_cast<std::size_t>(i) * kIsoDescriptorSize);
    isoTotal += packet.actualLength;
    completion.isoPackets.push_back(packet);
  }
  // ISO data travels packed, without the gaps of unfilled packets, so packets of 100, 0 and 50
  // bytes must come with an actual length of 150.
  if (entry.packets > 0 && isoTotal != static_cast<std::uint64_t>(reply.actualLength)) {
    error = "RET_SUBMIT " + std::to_string(reply.seqnum) + ": ISO actual lengths add up to " +
            std::to_string(isoTotal) + ", not to the actual length " +
            std::to_string(reply.actualLength);
    return Parse::Fatal;
  }
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(total));
  // One counter serves both kinds of reply, so the numbers tell whether a request's reply came
  // before its unlink's.
  completion.arrival = ++arrivals;
  completeLocked(reply.seqnum, std::move(completion));
  return Parse::Taken;
}

VhciPeer::Parse VhciPeer::takeRetUnlink(const vhciwire::Reply& reply, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = pending.find(reply.seqnum);
  if (found == pending.end() || found->second.done || !found->second.isUnlink) {
    error = "RET_UNLINK with unknown sequence number " + std::to_string(reply.seqnum);
    return Parse::Fatal;
  }
  // A RET_UNLINK is a bare header without payload.
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(kHeaderSize));
  VhciCompletion completion;
  completion.status = reply.status;
  completion.arrival = ++arrivals;
  // A request that the device cancelled gets no RET_SUBMIT: the unlink's status ends it.
  const auto target = pending.find(found->second.unlinkTarget);
  // Status 0 means that the request had completed before the unlink took effect, so its own
  // RET_SUBMIT decides. The target may also be gone from the map if wait() has already collected
  // it.
  if (reply.status != 0 && target != pending.end() && !target->second.done &&
      !target->second.isUnlink) {
    VhciCompletion cancelled;
    cancelled.status = reply.status;
    // The target is ended before the unlink and under the same lock, so whoever sees the unlink
    // complete finds the cancelled request complete too.
    completeLocked(target->first, std::move(cancelled));
  }
  completeLocked(reply.seqnum, std::move(completion));
  return Parse::Taken;
}
