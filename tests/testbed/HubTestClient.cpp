/*
 * Builds the login message at fixed offsets, wraps messages in raw frames for the socket and
 * unpacks the frames that come back.
 */
#include "HubTestClient.h"

using namespace testframes;

HubTestClient::Bytes HubTestClient::login(const std::string& clientId, const std::string& hostName,
                                          std::uint32_t managerRxBufferSize) {
  Bytes bytes = message(1, 0, 168);
  setText(bytes, 33, clientId);
  setText(bytes, 97, hostName);
  setText(bytes, 161, "3.1.39.4");
  setLe32(bytes, 197, managerRxBufferSize);
  return bytes;
}

bool HubTestClient::send(const Bytes& bytes) {
  return socket.sendAll(joined(frameHeader(0, static_cast<std::uint32_t>(bytes.size())), bytes));
}

HubTestClient::Bytes HubTestClient::receive() {
  const Bytes frame = socket.readFrame();
  // A header without a body, or less, counts as no message.
  return frame.size() > 8 ? unpackFrame(frame) : Bytes{};
}

HubTestClient::Bytes HubTestClient::logIn(const std::string& clientId,
                                          const std::string& hostName) {
  // Both requests go out before an answer is read; the acknowledgement, first byte 2, must precede
  // the ping's answer.
  if (!send(login(clientId, hostName, 0x900000)) || !send(message(12, 0, 0))) return {};
  Bytes ack = receive();
  const Bytes pingAck = receive();
  if (ack.empty() || ack[0] != 2 || pingAck != message(13, 0, 0) || !send(message(11, 0, 0))) {
    return {};
  }
  return ack;
}
