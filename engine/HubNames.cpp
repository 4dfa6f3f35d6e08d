/*
 * Builds a hub's qualified name from its connection's latest snapshot, and finds a connection
 * again from a name. Lookups by id copy the naming fields under the records lock and work on that
 * copy once it is released. The name stays unescaped until a key builder puts it into a settings
 * path.
 */
#include "HubNames.h"

#include <mutex>
#include <vector>

#include "core/Application.h"
#include "core/ConfigKey.h"
#include "core/ConnectionRecords.h"
#include "core/TextHelpers.h"

wxString qualifyHubName(bool byName, bool byInterface, const wxString& serverName,
                        const wxString& hubSerial, const wxString& interfaceName) {
  wxString name = byName ? serverName : hubSerial;
  // An empty interface name adds no bar: "Desk" with "eth0" gives "Desk|eth0", without one just
  // "Desk".
  if (byInterface && !interfaceName.empty()) name += "|" + interfaceName;
  return name;
}

namespace {

// A copy of the snapshot's naming fields, taken under the records lock.
struct HubNaming {
  wxString serverName;
  wxString serverSerial;
  wxString interfaceName;
};

std::optional<HubNaming> namingOf(const ConnectionRecords& records, std::uint16_t connectionId) {
  std::lock_guard<std::recursive_mutex> lock(records.mutex());
  const ConnectionState* record = records.find(connectionId);
  // An unknown id and a record that has no snapshot look the same to callers.
  if (!record || !record->connection) return std::nullopt;
  const ConnectionEvent& snapshot = *record->connection;
  return HubNaming{snapshot.serverName, snapshot.serverSerial, snapshot.interfaceName};
}

}  // namespace

wxString getQualifiedHubName(const ConnectionRecords& records, const Application& application,
                             std::uint16_t connectionId) {
  const std::optional<HubNaming> naming = namingOf(records, connectionId);
  if (!naming) return wxString();
  return qualifyHubName(application.qualifyByName, application.qualifyByInterface,
                        naming->serverName, naming->serverSerial, naming->interfaceName);
}

wxString getHubNameByConnectionId(const ConnectionRecords& records, std::uint16_t connectionId) {
  const std::optional<HubNaming> naming = namingOf(records, connectionId);
  return naming ? naming->serverSerial : wxString();
}

std::optional<std::uint16_t> getConnectionIdByHubName(const ConnectionRecords& records,
                                                      const wxString& name, std::uint32_t port) {
  std::optional<std::uint16_t> sent;
  std::vector<std::uint16_t> shown;
  records.forEach([&](std::uint16_t id, const ConnectionState& record) {
    // The walk goes on after a match, so this skips the remaining records: the first exact match
    // wins, even over listed names found before it.
    if (sent || !record.connection) return;
    const ConnectionEvent& snapshot = *record.connection;
    if (port != 0 && static_cast<std::uint32_t>(snapshot.port) != port) return;
    if (snapshot.serverName.IsSameAs(name, false)) {
      sent = id;
    } else if (listedName(snapshot.serverName).IsSameAs(name, false)) {
      shown.push_back(id);
    }
  });
  if (sent) return sent;
  // If ids 3 and 5 are listed alike, `shown` holds both and neither is returned.
  if (shown.size() == 1) return shown.front();
  return std::nullopt;
}

HubNameAndPort splitHubNameAndPort(const wxString& text) {
  if (!text.Contains(":")) return HubNameAndPort{text, 0};
  // Only the last colon splits: "lab:desk:7575" gives "lab:desk" and 7575.
  return HubNameAndPort{text.BeforeLast(':'), toInt(text.AfterLast(':'))};
}

wxString autoShareKey(const wxString& qualifiedHubName) {
  return "/AutoShare/" + escapeKeyComponent(qualifiedHubName);
}

wxString autoConnectKey(const wxString& qualifiedHubName, unsigned group) {
  // Only the hub name is escaped; the dot and group number follow it as they are.
  return wxString::Format("/AutoConnect/%s.%u", escapeKeyComponent(qualifiedHubName), group);
}
