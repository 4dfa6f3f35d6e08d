/*
 * Lays out the login and keep-alive messages at fixed byte offsets and decodes the hub's login
 * answer the same way. Offsets count from the start of the message, and the payload begins at byte
 * 33, so each payload length must agree with the end of its last field.
 */
#include "LoginMessages.h"

#include <algorithm>

#include "MessageText.h"

MessageBuffer buildLogin(const wxString& clientId, const wxString& hostName,
                         std::uint32_t managerRxBufferSize) {
  // The last field ends at 197 + 4 = 201, which is the 33 header bytes plus 168.
  MessageBuffer message = allocateMessage(MSG_LOGIN, 0, 168);
  writeUtf8Field(message.get() + 33, 64, clientId);
  writeUtf8Field(message.get() + 97, 64, hostName);
  writeUtf8Field(message.get() + 161, 36, kManagerVersion);
  le::put32(message.get() + 197, managerRxBufferSize);
  return message;
}

MessageBuffer buildLoginDone() { return allocateMessage(MSG_LOGIN_DONE, 0, 0); }

MessageBuffer buildServerPing() { return allocateMessage(MSG_SERVER_PING, 0, 0); }

MessageBuffer buildClientPingAck(std::uint32_t time) {
  MessageBuffer message = allocateMessage(MSG_CLIENT_PING_ACK, 0, 4);
  le::put32(message.get() + 33, time);
  return message;
}

MessageBuffer buildSetDebugLevel(std::uint8_t level, const wxString& name) {
  MessageBuffer message = allocateMessage(MSG_SET_DEBUG_LEVEL, 0, 33);
  message[33] = level;
  writeUtf8Field(message.get() + 34, 32, name);
  return message;
}

std::optional<LoginAck> decodeLoginAck(const std::uint8_t* m) {
  const std::uint32_t length = messageLength(m);
  // The length is tested first, so that byte 33 is read only when present. The minimum of 802
  // reaches byte 835, just where buildstring ends (755 + 80).
  if (length < kLoginAckMinLength || m[33] != kHubProtocolVersion) return std::nullopt;
  LoginAck ack;
  ack.protocolVersion = m[33];
  ack.serverName = readUtf8Field(m + 34, 128);
  ack.serverSerial = readUtf8Field(m + 162, 37);
  std::copy(m + 201, m + 217, ack.uuid.begin());
  ack.serverMajor = m[217];
  ack.serverMinor = m[218];
  ack.serverRevision = m[219];
  ack.remoteAdmin = m[220] == 1;
  ack.modelName = readUtf8Field(m + 221, 256);
  ack.interfaceName = readUtf8Field(m + 477, 256);
  ack.wayspotAvailable = m[733] != 0;
  ack.wayspotEnabled = m[734] != 0;
  std::copy(m + 735, m + 751, ack.wayspotId.begin());
  ack.serverError = le::getSigned32(m + 751);
  ack.buildstring = readUtf8Field(m + 755, 80);
  // 810 payload bytes end at 843, which covers both numbers; a shorter answer leaves both empty
  // rather than zero.
  if (length >= kLoginAckExtendedLength) {
    ack.hubFlags = le::get32(m + 835);
    ack.hubRxBufferSize = le::get32(m + 839);
  }
  return ack;
}
