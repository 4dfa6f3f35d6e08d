/*
 * Plays the device side of a usbip connection from a reader thread that starts with the object.
 * The thread decodes one command at a time, records it, wakes waiters, calls the answer function
 * and sends back what it returned, until the stream ends, a send fails or the destructor asks it
 * to stop. One mutex guards the record and the two end flags, which the test's thread shares with
 * the reader. The free functions at the end build reply bytes for answer functions to return.
 */
#include "ScriptedUsbipDevice.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// An idle reader looks at the stop flag again after at most this long, which is what lets the
// destructor's join return on a silent connection.
constexpr int kPollMs = 100;

// Reads exactly count bytes; false at the end of the stream, an error or the stop.
bool readExactly(int fd, std::uint8_t* into, std::size_t count, const bool& stopping,
                 std::mutex& mutex) {
  std::size_t done = 0;
  while (done < count) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return false;
    }
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, kPollMs) <= 0) continue;
    // MSG_DONTWAIT keeps a stale readiness report from blocking here, where the stop flag would go
    // unseen; EAGAIN leads back to the check above.
    const ssize_t got = recv(fd, into + done, count - done, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

ScriptedUsbipDevice::ScriptedUsbipDevice(SimFd connection, Answer answerFunction)
    : socket(std::move(connection)), answer(std::move(answerFunction)) {
  // Started in the body, once all the members that read() uses are initialized.
  reader = std::thread([this] { read(); });
}

ScriptedUsbipDevice::~ScriptedUsbipDevice() {
  {
    // The lock ends before the join: the reader needs this mutex to see the flag and to finish.
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  reader.join();
}

// Shuts down without closing the descriptor, so the reader can still use it and finds the end of
// the stream.
void ScriptedUsbipDevice::close() { shutdown(socket.get(), SHUT_RDWR); }

std::vector<UsbipCommand> ScriptedUsbipDevice::commands() const {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

bool ScriptedUsbipDevice::waitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate makes an end that came before the call count, and keeps wakeups for new commands
  // from passing as the end.
  return changed.wait_for(lock, limit, [this] { return ended; });
}

bool ScriptedUsbipDevice::send(const UsbipBytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would kill the test
    // process.
    const ssize_t count = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

bool ScriptedUsbipDevice::readCommand(UsbipCommand& command) {
  vhciwire::Header header{};
  if (!readExactly(socket.get(), header.data(), header.size(), stopping, mutex)) return false;
  command.command = vhciwire::getU32(header.data());
  command.seqnum = vhciwire::getU32(header.data() + 4);
  command.devid = vhciwire::getU32(header.data() + 8);
  command.direction = vhciwire::getU32(header.data() + 12);
  command.ep = vhciwire::getU32(header.data() + 16);
  if (command.command != vhciwire::kCmdSubmit) {
    command.unlinkSeqnum = vhciwire::getU32(header.data() + 20);
    return true;
  }
  command.length = static_cast<std::int32_t>(vhciwire::getU32(header.data() + 24));
  command.packets = static_cast<std::int32_t>(vhciwire::getU32(header.data() + 32));
  for (std::size_t i = 0; i < command.setup.size(); ++i) command.setup[i] = header[40 + i];
  // Only OUT transfers carry their data here; for IN, length is just the size asked for. Iso
  // descriptors come after the data.
  if (command.direction == vhciwire::kDirectionOut && command.length > 0) {
    command.outData.resize(static_cast<std::size_t>(command.length));
    if (!readExactly(socket.get(), command.outData.data(), command.outData.size(), stopping,
                     mutex)) {
      return false;
    }
  }
  // A count of 0xFFFFFFFF became -1 in the signed field, so no descriptors are read.
  for (std::int32_t i = 0; i < command.packets; ++i) {
    std::uint8_t packet[vhciwire::kIsoDescriptorSize];
    if (!readExactly(socket.get(), packet, sizeof packet, stopping, mutex)) return false;
    command.isoPackets.push_back(vhciwire::decodeIsoPacket(packet));
  }
  return true;
}

void ScriptedUsbipDevice::read() {
  // Each round starts from a fresh command, since isoPackets is only appended to and would keep
  // the previous command's entries.
  for (UsbipCommand command; readCommand(command); command = UsbipCommand{}) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(command);
    }
    changed.notify_all();
    // Called without the lock, so the answer function may itself call commands(), which already
    // includes this command.
    const UsbipBytes reply = answer(command);
    if (!reply.empty() && !send(reply)) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Stays false when the destructor caused the exit.
    ended = !stopping;
  }
  changed.notify_all();
}

UsbipBytes retSubmit(std::uint32_t seqnum, std::int32_t status, const UsbipBytes& inData,
                     std::int32_t actualLength, std::uint32_t direction,
                     const std::vector<vhciwire::IsoPacket>& iso, std::int32_t packets) {
  UsbipBytes bytes(vhciwire::kHeaderSize);
  vhciwire::putU32(bytes.data(), vhciwire::kRetSubmit);
  vhciwire::putU32(bytes.data() + 4, seqnum);
  vhciwire::putU32(bytes.data() + 12, direction);
  vhciwire::putU32(bytes.data() + 20, static_cast<std::uint32_t>(status));
  // With 18 bytes in inData, -1 announces 18, while an explicit 10 announces 10 and still sends
  // all 18, so a test can make the two disagree.
  const auto actual = actualLength < 0 ? static_cast<std::int32_t>(inData.size()) : actualLength;
  vhciwire::putU32(bytes.data() + 24, static_cast<std::uint32_t>(actual));
  const auto count = packets < 0 ? static_cast<std::int32_t>(iso.size()) : packets;
  vhciwire::putU32(bytes.data() + 32, static_cast<std::uint32_t>(count));
  bytes.insert(bytes.end(), inData.begin(), inData.end());
  for (const auto& packet : iso) {
    std::uint8_t descriptor[vhciwire::kIsoDescriptorSize];
    vhciwire::encodeIsoPacket(descriptor, packet);
    bytes.insert(bytes.end(), descriptor, descriptor + sizeof descriptor);
  }
  return bytes;
}

// Fields not written stay zero. A status of -104 goes out as 0xFFFFFF98.
UsbipBytes retUnlink(std::uint32_t seqnum, std::int32_t status) {
  UsbipBytes bytes(vhciwire::kHeaderSize);
  vhciwire::putU32(bytes.data(), vhciwire::kRetUnlink);
  vhciwire::putU32(bytes.data() + 4, seqnum);
  vhciwire::putU32(bytes.data() + 20, static_cast<std::uint32_t>(status));
  return bytes;
}
