#include "FullStateDocument.h"

#include <tinyxml2.h>

#include <mutex>

#include "DeviceUsbPath.h"
#include "FullStateElements.h"
#include "HubNames.h"
#include "StringXmlPrinter.h"
#include "core/Application.h"
#include "core/ConnectionRecords.h"
#include "core/ReplacementCharacters.h"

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

// Room for the next document: the last one's size and an eighth more, so that a model that
// grew a little is still written without moving the text.
std::size_t expectedSize(std::size_t lastSize) { return 4096 + lastSize + lastSize / 8; }

}  // namespace

std::string buildFullState(ConnectionRecords& records, Application& application) {
  // Main thread only, by the contract above; thread_local keeps a test's other threads apart.
  static thread_local std::size_t lastSize = 0;
  std::string text;
  text.reserve(expectedSize(lastSize));
  StringXmlPrinter printer(text);
  printer.OpenElement("state");
  {
    std::lock_guard<std::recursive_mutex> lock(records.mutex());
    if (application.clearConnections) {
      printer.OpenElement("clear_connections");
      printer.CloseElement();
      application.clearConnections = false;
    }
    records.forEach([&](std::uint16_t connectionId, const ConnectionState& record) {
      if (!record.connection) return;
      const ConnectionEvent& snapshot = *record.connection;
      printer.OpenElement("server");
      printer.OpenElement("connection");
      printConnectionAttributes(snapshot, printer);
      const std::string ip =
          utf8WithReplacementCharacters(application.getConnectionIpAsString(snapshot.connectionId));
      printer.PushAttribute("ip", ip.c_str());
      printer.CloseElement();
      const wxString hubName =
          qualifyHubName(application.qualifyByName, application.qualifyByInterface,
                         snapshot.serverName, snapshot.serverSerial, snapshot.interfaceName);
      for (const GroupEvent& group : record.groups) {
        printer.OpenElement("group");
        printGroupAttributes(group, printer);
        printer.PushAttribute("autoUse", autoUseOf(application, hubName, group.group));
        printer.CloseElement();
      }
      for (const DeviceEvent& device : record.devices) {
        // `device` is the stored record, so it shows a path found here below.
        fillUsbPathOfBoundDevice(records, application, connectionId, device);
        printer.OpenElement("device");
        printDeviceAttributes(device, printer);
        printer.CloseElement();
      }
      printer.CloseElement();
    });
  }
  printer.CloseElement();
  lastSize = text.size();
  return text;
}
