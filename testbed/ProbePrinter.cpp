/*
 * Turns events from the bus into lines on standard output. The constructor binds one handler per
 * kind of event, with both message box events sharing onMessage. Each handler skips the event
 * first, so other handlers still receive it even when it carries no usable payload, and then
 * prints through print.
 */
#include "ProbePrinter.h"

#include <cstdio>
#include <string>

#include "core/ConnectionTexts.h"
#include "core/EventBus.h"

namespace {

std::string hex(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  // Two digits and the terminating zero; the byte 10 gives "0a", so 16 bytes always make 32
  // digits.
  char pair[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

void print(const wxString& line) {
  std::printf("%s\n", static_cast<const char*>(line.utf8_str()));
  // Without the flush, lines sent to a pipe or a file would sit in the buffer until it fills.
  std::fflush(stdout);
}

}  // namespace

ProbePrinter::ProbePrinter(std::function<void()> onClosed) : closed(std::move(onClosed)) {
  bindings.bind(EVT_CONNECTION_STATE, &ProbePrinter::onConnectionState, this);
  bindings.bind(EVT_DEVICE_INFO, &ProbePrinter::onDevice, this);
  bindings.bind(EVT_GROUP_INFO, &ProbePrinter::onGroup, this);
  bindings.bind(EVT_DISPLAY_SINGLE_MESSAGE_BOX, &ProbePrinter::onMessage, this);
  bindings.bind(EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, &ProbePrinter::onMessage, this);
}

void ProbePrinter::onConnectionState(wxThreadEvent& event) {
  event.Skip();
  const auto snapshot = takePayload<EVT_CONNECTION_STATE>(event);
  if (!snapshot) return;
  print(wxString::Format("state %d %s: connection %u hub \"%s\" serial \"%s\" version %u.%u.%u peer %s uuid %s",
                         snapshot->state,
                         connectionStateText(snapshot->state, snapshot->secure, snapshot->error, snapshot->serverError,
                                             snapshot->clientError),
                         snapshot->connectionId, snapshot->serverName, snapshot->serverSerial, snapshot->serverMajor,
                         snapshot->serverMinor, snapshot->serverRevision, snapshot->peer, hex(snapshot->uuid)));
  // Called last because the callback may tear things down: the hublink program destroys its
  // connection and leaves the main loop here. An empty callback is skipped.
  if (snapshot->state == CONN_STATE_CLOSED && closed) closed();
}

void ProbePrinter::onDevice(wxThreadEvent& event) {
  event.Skip();
  if (const auto device = takePayload<EVT_DEVICE_INFO>(event)) {
    // Vendor and product ids are padded to four hexadecimal digits, so 0x5ac appears as 05ac.
    print(wxString::Format("device %u group %u state %u %04x:%04x \"%s\" \"%s\" serial \"%s\" speed %d", device->address,
                           device->group, device->state, device->idVendor, device->idProduct, device->vendor,
                           device->product, device->deviceSerial, device->speed));
  }
}

void ProbePrinter::onGroup(wxThreadEvent& event) {
  event.Skip();
  if (const auto group = takePayload<EVT_GROUP_INFO>(event)) {
    // The port mask is printed in hexadecimal with its prefix: ports 6 reads 0x6, while zero is a
    // plain 0.
    print(wxString::Format("group %u state %u ports %#x \"%s\"", group->group, group->state, group->portmask,
                           group->nickname));
  }
}

void ProbePrinter::onMessage(wxThreadEvent& event) {
  // The payload type is fixed at compile time by the event constant, so the id has to select the
  // matching call.
  const auto box = event.GetId() == EVT_DISPLAY_SINGLE_MESSAGE_BOX ? takePayload<EVT_DISPLAY_SINGLE_MESSAGE_BOX>(event)
                                                                   : takePayload<EVT_DISPLAY_COALESCABLE_MESSAGE_BOX>(event);
  if (box) print("message: " + box->message);
}
