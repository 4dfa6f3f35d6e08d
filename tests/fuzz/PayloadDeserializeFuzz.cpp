// Feeds arbitrary text to every payload reader and to the "EVT" decoder: none may crash,
// hang or read outside its input, whatever arrives over the command socket.
#include <cstddef>
#include <cstdint>
#include <wx/string.h>

#include "core/ForwardedEvent.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleWayspotPayload.h"

namespace {

template <class... Payloads>
void readAll(const wxString& text) {
  (Payloads().deserialize(text), ...);
}

void readEverything(const wxString& text) {
  readAll<QualifiedAddressPayload, QualifiedGroupPayload, AddressConnIdStringPayload,
          PowerCyclePayload, IgnoreDevicePayload, ToggleAutoUsePayload, ToggleAutoUseGroupPayload,
          RenameServerPayload, HostPortPayload, EmptyPayload, StringPayload, ToggleWayspotPayload,
          ConnectionLatencyStatisticPayload>(text);
  if (const auto decoded = decodeForwardedEvent(text)) {
    std::visit([&](const auto& payload) { (void)payload.serialize(decoded->eventId); },
               decoded->payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // As UTF-8 (the socket's encoding) and byte for byte, so invalid UTF-8 still reaches
  // the parser as text.
  readEverything(wxString::FromUTF8(bytes, size));
  readEverything(wxString(bytes, wxConvISO8859_1, size));
  return 0;
}
