#pragma once
// The device end of a usbip connection for the vhci stand-in's tests: it reads every
// CMD_SUBMIT and CMD_UNLINK that the stand-in's peer sends, records it, and sends back
// whatever the test's answer function returns for it (nothing: no answer, for now).
//
// Its reader thread calls the answer function; every other call may come from the test's
// thread, and every wait is bounded.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testbed/hubsim/SimFd.h"
#include "testbed/vhcisim/VhciWire.h"

using UsbipBytes = std::vector<std::uint8_t>;

struct UsbipCommand {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = 0;
  std::uint32_t ep = 0;
  std::int32_t length = 0;   // CMD_SUBMIT: transfer_buffer_length
  std::int32_t packets = 0;  // CMD_SUBMIT: number_of_packets
  std::array<std::uint8_t, 8> setup{};
  UsbipBytes outData;
  std::vector<vhciwire::IsoPacket> isoPackets;
  std::uint32_t unlinkSeqnum = 0;  // CMD_UNLINK

  std::uint8_t request() const { return setup[1]; }
  std::uint16_t value() const { return static_cast<std::uint16_t>(setup[2] | setup[3] << 8); }
  std::uint16_t index() const { return static_cast<std::uint16_t>(setup[4] | setup[5] << 8); }
  std::uint16_t setupLength() const { return static_cast<std::uint16_t>(setup[6] | setup[7] << 8); }
};

class ScriptedUsbipDevice {
 public:
  using Answer = std::function<UsbipBytes(const UsbipCommand&)>;

  // Takes the socket.
  ScriptedUsbipDevice(SimFd socket, Answer answer);
  ~ScriptedUsbipDevice();

  std::vector<UsbipCommand> commands() const;
  // True once the stand-in ended the connection (the device read the end of the stream).
  bool waitForEnd(std::chrono::milliseconds limit);
  // Sends bytes of the test's own, outside of any answer.
  bool send(const UsbipBytes& bytes);
  // Ends the device's side of the connection.
  void close();

 private:
  void read();
  bool readCommand(UsbipCommand& command);

  SimFd socket;
  const Answer answer;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<UsbipCommand> received;
  bool ended = false;
  bool stopping = false;
  std::thread reader;
};

// A RET_SUBMIT: actualLength -1 means the size of inData; packets -1 the number of iso
// descriptors given.
UsbipBytes retSubmit(std::uint32_t seqnum, std::int32_t status, const UsbipBytes& inData = {},
                     std::int32_t actualLength = -1, std::uint32_t direction = 0,
                     const std::vector<vhciwire::IsoPacket>& iso = {}, std::int32_t packets = -1);
UsbipBytes retUnlink(std::uint32_t seqnum, std::int32_t status);
