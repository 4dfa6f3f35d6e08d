#include "FullStateDocument.h"

#include <tinyxml2.h>

#include <mutex>

#include "DeviceUsbPath.h"
#include "FullStateElements.h"
#include "HubNames.h"
#include "core/Application.h"
#include "core/ConnectionRecords.h"

namespace {

// Only the exact text "1" turns a rule on; a missing key or any other text leaves it off.
bool isOn(Application& application, const wxString& key) {
  wxString value;
  return application.configReadString(key, value) && value == "1";
}

// The first rule that is on, from the broadest.
const char* autoUseOf(Application& application, const wxString& qualifiedHubName, unsigned group) {
  if (isOn(application, "/AutoShare/All")) return "all";
  if (isOn(application, autoShareKey(qualifiedHubName))) return "server";
  if (isOn(application, autoConnectKey(qualifiedHubName, group))) return "group";
  return "not-set";
}

}  // namespace

wxString buildFullState(ConnectionRecords& records, Application& application) {
  tinyxml2::XMLDocument document(true);
  tinyxml2::XMLElement* state = document.NewElement("state");
  document.InsertEndChild(state);
  {
    std::lock_guard<std::recursive_mutex> lock(records.mutex());
    if (application.clearConnections) {
      state->InsertEndChild(document.NewElement("clear_connections"));
      application.clearConnections = false;
    }
    records.forEach([&](std::uint16_t connectionId, const ConnectionState& record) {
      if (!record.connection) return;
      const ConnectionEvent& snapshot = *record.connection;
      tinyxml2::XMLElement* server = document.NewElement("server");
      state->InsertEndChild(server);
      tinyxml2::XMLElement* connection = connectionElement(snapshot, document);
      connection->SetAttribute(
          "ip", application.getConnectionIpAsString(snapshot.connectionId).utf8_str().data());
      server->InsertEndChild(connection);
      const wxString hubName =
          qualifyHubName(application.qualifyByName, application.qualifyByInterface,
                         snapshot.serverName, snapshot.serverSerial, snapshot.interfaceName);
      for (const GroupEvent& group : record.groups) {
        tinyxml2::XMLElement* element = groupElement(group, document);
        element->SetAttribute("autoUse", autoUseOf(application, hubName, group.group));
        server->InsertEndChild(element);
      }
      for (const DeviceEvent& device : record.devices) {
        // `device` is the stored record, so it shows a path found here below.
        fillUsbPathOfBoundDevice(records, application, connectionId, device);
        server->InsertEndChild(deviceElement(device, document));
      }
    });
  }
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  return wxString::FromUTF8(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}
