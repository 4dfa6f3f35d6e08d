#pragma once
// The qualified hub name: how a hub is named inside settings keys (auto-use, client hooks,
// presaved device passwords), and the lookups between it and a live connection.
//
// Threads: qualifyHubName and the key builders touch no shared state; the lookups take the
// records lock (recursive, so a caller may already hold it) and may run on any thread.
#include <wx/string.h>

#include <cstdint>
#include <optional>

class Application;
class ConnectionRecords;

// The server name when `byName` is set, else the hub serial; with `byInterface` set and an
// interface name, "|" and that name follow. Nothing is escaped: the result is also shown to
// users and compared with what they type, so the key builders escape it instead.
wxString qualifyHubName(bool byName, bool byInterface, const wxString& serverName,
                        const wxString& hubSerial, const wxString& interfaceName);

// The qualified name of the connection's latest snapshot, with the application's two
// qualify flags; empty when the connection has no record.
wxString getQualifiedHubName(const ConnectionRecords& records, const Application& application,
                             std::uint16_t connectionId);
// The hub serial of the connection's latest snapshot; empty when it has no record.
wxString getHubNameByConnectionId(const ConnectionRecords& records, std::uint16_t connectionId);
// The hub that `name` names, among those whose port is `port` (any port when it is 0): the
// lowest connection id whose server name, as the hub sent it, is `name` in any letter case;
// else the one hub whose name as the device list shows it (listedName) is `name` in any letter
// case, so that an address copied from the list finds its hub. Nothing when no hub has that
// name, or when two or more only show it: the list gives them one address, which names
// neither.
std::optional<std::uint16_t> getConnectionIdByHubName(const ConnectionRecords& records,
                                                      const wxString& name, std::uint32_t port = 0);

// "<name>[:<port>]" as the rename request gives a hub: the name before the last ":" and the
// number after it, or the whole text and port 0 (any port).
struct HubNameAndPort {
  wxString name;
  std::int32_t port = 0;
};
HubNameAndPort splitHubNameAndPort(const wxString& text);

// "/AutoShare/<hub>": every group of the hub is used automatically.
wxString autoShareKey(const wxString& qualifiedHubName);
// "/AutoConnect/<hub>.<group>": that group is used automatically.
wxString autoConnectKey(const wxString& qualifiedHubName, unsigned group);
