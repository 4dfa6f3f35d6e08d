// Feeds arbitrary bytes to the frame readers as a hub would send them, and every message
// that comes out to all the message readers: nothing a hub sends may crash, hang or make
// a reader step outside its message. The blocking reader and the event loop's reader must
// cut the same messages out of the same stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <wx/log.h>

#include "hub/HubReplies.h"
#include "hub/IsoAckRepack.h"
#include "hub/LoginMessages.h"
#include "hub/Transport.h"
#include "hub/TransportOwner.h"

namespace {

// The stream is the fuzzer's input; it ends where the input ends.
class InputTransport : public Transport {
 public:
  InputTransport(const std::uint8_t* bytes, std::size_t size)
      : Transport(nullptr, "fuzz", 0, false), data(bytes), left(size) {}
  bool isClosed() override { return false; }
  wxString connect() override { return wxString(); }
  void shutdown() override {}
  wxString startTLS() override { return "none"; }
  wxString checkServerCert(const wxString&) override { return "none"; }
  wxString getPeerCertInfo() override { return wxString(); }
  void freeTLS() override {}
  void safe_report_errors(int, const char*) override {}
  // Serves both the plain and the TLS variant as well as receiveNow, so all of them advance one
  // shared position. With nothing left it sets code to TRANSFER_CLOSED and returns -1, which is
  // how a reader learns that the stream has ended.
  int recv(std::uint8_t* buffer, std::size_t length, int& code) override {
    if (left == 0) {
      code = TRANSFER_CLOSED;
      return -1;
    }
    // One call hands over at most 4096 bytes, so a long read comes in pieces: asked for 9000 with
    // 10000 left, it gives 4096 and the caller has to come back for the rest.
    const std::size_t count = std::min({length, left, std::size_t{4096}});
    std::memcpy(buffer, data, count);
    data += count;
    left -= count;
    return static_cast<int>(count);
  }
  int recvTLS(std::uint8_t* buffer, std::size_t length, int& code) override { return recv(buffer, length, code); }
  // Claims that the whole length went out and drops the bytes, so a reply never holds up reading.
  int send(const std::uint8_t*, std::size_t length, int&) override { return static_cast<int>(length); }
  int sendTLS(const std::uint8_t*, std::size_t length, int&) override { return static_cast<int>(length); }
  int getPeerName(sockaddr_storage&, socklen_t&) override { return -1; }
  int lockTx(int&) override { return 1; }
  void unlockTx() override {}
  int lockRx(int&) override { return 1; }
  void unlockRx() override {}
  int receiveNow(std::uint8_t* buffer, std::size_t length, int& code) override { return recv(buffer, length, code); }
  int sendNow(const std::uint8_t*, std::size_t length, int&) override { return static_cast<int>(length); }
  int linkDescriptor() const override { return -1; }
  short loopEvents(bool) const override { return 0; }

 private:
  const std::uint8_t* data;
  std::size_t left;
};

class FuzzOwner : public TransportOwner {
 public:
  std::uint16_t connectionId() const override { return 1; }
  std::uint32_t maxMessageSize() const override { return 1 << 20; }
  bool rxStopRequested() const override { return false; }
  void setError() override {}
  wxString getCloseReasonText() const override { return wxString(); }
};

void readEverything(MessageBuffer& message) {
  const std::uint8_t* m = message.get();
  (void)decodeDeviceInfo(m);
  (void)decodeGroupInfo(m);
  (void)decodeDeviceBindAck(m);
  (void)decodeGroupBindAck(m);
  (void)decodeDeviceUnbindAck(m);
  (void)decodeGroupUnbindAck(m);
  (void)decodePowerPortAck(m);
  (void)decodeServerConfigChange(m);
  (void)decodeServerText(m);
  (void)decodeServerMessage(m);
  (void)decodeLoginAck(m);
  // Runs last and takes the buffer itself, not m, so the decoders above have finished with m
  // before the repacking can touch the message.
  repackIsoAckV2(message, 1 << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wxLogNull quiet;
  // Declared before both transports, which are given its address, so it is destroyed after them.
  FuzzOwner owner;
  InputTransport transport(data, size);
  transport.setOwner(&owner);
  // A second transport over the same bytes with its own position, so neither reader consumes the
  // other's input.
  InputTransport loopTransport(data, size);
  loopTransport.setOwner(&owner);
  std::vector<MessageBuffer> cut;
  // Collects the event loop reader's messages in cut until the stream ends, before the blocking
  // reader starts.
  while (loopTransport.receiveAvailable(cut) != Transport::Received::Ended) {
  }
  std::size_t frames = 0;
  for (; frames < 64; ++frames) {
    MessageBuffer message = transport.readMsg();
    if (!message) break;
    const std::uint64_t length = messageTotalSize(message.get());
    // The index and the lengths are compared first, so memcmp never runs on a missing entry or on
    // messages of different lengths.
    if (frames >= cut.size() || messageTotalSize(cut[frames].get()) != length ||
        std::memcmp(cut[frames].get(), message.get(), length) != 0) {
      std::abort();
    }
    // Has to follow the comparison, since the repacking works on the message itself.
    readEverything(message);
  }
  // The counts are comparable only when the blocking reader stopped by itself: 3 frames against 5
  // in cut aborts, but 64 against 70 passes because the loop hit its cap.
  if (frames < 64 && frames != cut.size()) std::abort();
  return 0;
}
