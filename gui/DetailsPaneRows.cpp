/*
 * Turns the tree's records into label and value pairs for the details pane, with no control
 * touched. The caller collects the facts a record lacks, such as the address or the group's block
 * bit, and passes them in. A hub's state text is made first, and its colour is then read from the
 * finished text. Group and device rows share one order of decision: not in use, used by this link,
 * used by a hidden client, used by a named one.
 */
#include "DetailsPaneRows.h"

#include "TreeLabels.h"
#include "core/ConnectionEvent.h"
#include "core/ConnectionTexts.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"
#include "core/ItemState.h"
#include "core/Language.h"
#include "core/ProductVersion.h"

namespace {

wxString boundAddress(const DeviceEvent& device) {
  return boundAddressText(device.boundConnectionIp, device.boundConnectionIp6);
}

wxString boundAddress(const GroupEvent& group) {
  return boundAddressText(group.boundConnectionIp, group.boundConnectionIp6);
}

// The build string up to its first blank wins, or the whole of it when it has no blank. Without
// one, major version 0 counts as not known and gives an empty text; 4, 1 and 7 give "4.1.7".
wxString hubVersionText(const ConnectionEvent& hub) {
  if (!hub.buildstring.empty()) return hub.buildstring.BeforeFirst(' ');
  if (hub.serverMajor == 0) return wxString();
  return wxString::Format("%d.%d.%d", hub.serverMajor, hub.serverMinor, hub.serverRevision);
}

}  // namespace

std::vector<PaneRow> summaryRows(const SummaryFacts& facts) {
  std::vector<PaneRow> rows;
  rows.push_back({"Remoxa", facts.runningAsService ? "HEADLESS" : ""});
  rows.push_back({"Manager", "Version " RMXU_PRODUCT_VERSION});
  if (facts.runningAsService) rows.push_back({"Headless", "Version " + facts.serviceVersion});
  rows.push_back({"Client ID", facts.clientId.empty() ? wxString("<UNKNOWN>") : facts.clientId});
  rows.push_back({"", ""});
  rows.push_back({"Connection", "Summary"});
  for (const auto& [state, count] : facts.hubsByState) {
    // Five rows stand above, six when running as a service, so ten or nine states fit into the 15;
    // the states last in text order are left out.
    if (rows.size() == kDetailsPaneRows) break;
    rows.push_back({wxString::Format("%d", count), state});
  }
  return rows;
}

wxString hubStateText(const ConnectionEvent& hub) {
  return connectionStateText(hub.state, hub.secure, hub.error, hub.serverError, hub.clientError);
}

// Judged by the beginning of the text, so hubStateText's wording and these beginnings must change
// together; any other beginning gives red.
PaneRow::Colour hubStateColour(const wxString& stateText) {
  if (stateText.StartsWith("Active")) return PaneRow::Colour::Green;
  for (const char* beginning : {"Waiting", "Attempt", "Authenticating"}) {
    if (stateText.StartsWith(beginning)) return PaneRow::Colour::Black;
  }
  return PaneRow::Colour::Red;
}

std::vector<PaneRow> hubRows(const ConnectionEvent& hub, const wxString& address) {
  const wxString state = hubStateText(hub);
  std::vector<PaneRow> rows;
  rows.push_back({"State:", state, hubStateColour(state)});
  rows.push_back({"", ""});
  rows.push_back({"Name:", hub.serverName});
  if (!hub.localName.empty()) rows.push_back({"Local Name:", hub.localName});
  rows.push_back({"Model:", hub.modelName});
  rows.push_back({"Version:", hubVersionText(hub)});
  rows.push_back({"Address:", address});
  rows.push_back({"TLS port:", wxString::Format("%u", static_cast<unsigned>(hub.port))});
  rows.push_back({"Serial:", hub.serverSerial});
  return rows;
}

std::vector<PaneRow> groupRows(const GroupEvent& group) {
  wxString status;
  // The order matters: a group not in use is settled before the ids are compared, and this
  // client's own use before hideClientInfo, which therefore hides only others.
  if (group.state != itemstate::kInUse) {
    status = translate("NO_ONE_IS_USING_THIS_GROUP");
  } else if (group.connectionUUID == group.boundConnectionUUID) {
    status = translate("YOU_ARE_USING_THIS_GROUP");
  } else if (group.hideClientInfo) {
    status = translate("GROUP_INUSE_ELSEWHERE");
  } else {
    status = "being used by:\n";
    if (!group.clientId.empty()) status += "user: " + group.clientId + "\n";
    if (!group.boundClientHostname.empty()) status += "host: " + group.boundClientHostname + "\n";
    status += "IP: " + boundAddress(group);
  }
  std::vector<PaneRow> rows;
  rows.push_back({"Group No:", wxString::Format("%d", group.group)});
  rows.push_back({"Group Name:", group.nickname});
  if (!group.localName.empty()) rows.push_back({"Local Name:", group.localName});
  rows.push_back({"Status:", status});
  if (group.extFlags & 1u) rows.push_back({"Alert:", "Temporarily blocked", PaneRow::Colour::Red});
  return rows;
}

std::vector<PaneRow> deviceRows(const DeviceEvent& device, const wxString& usbPath,
                                bool hubVersionKnowsSpeed, bool groupBlocked) {
  // Unless this client uses the device, the row needs a hub that reports speeds; a negative speed
  // is not known. Speed 2 from a 4.1.6 hub gives no row here, but this client's own use below
  // turns it on.
  bool showSpeed = hubVersionKnowsSpeed && device.speed >= 0;
  wxString status;
  wxString path;
  if (device.state != itemstate::kInUse) {
    status = translate("NO_ONE_IS_USING_THIS_DEVICE");
  } else if (device.connectionUUID == device.boundConnectionUUID) {
    status = translate("YOU_ARE_USING_THIS_DEVICE");
    showSpeed = device.speed >= 0;
    // Only this client's own use sets the path, so a path left over in the record makes no row
    // otherwise.
    path = usbPath;
  } else if (device.hideClientInfo) {
    status = translate("DEVICE_INUSE_ELSEWHERE");
  } else {
    status = "being used by:\n";
    if (!device.clientId.empty()) status += "User: " + device.clientId + "\n";
    if (!device.boundClientHostname.empty()) status += "Host: " + device.boundClientHostname + "\n";
    status += "IP: " + boundAddress(device) + "\n";
  }
  std::vector<PaneRow> rows;
  rows.push_back({"Vendor:", device.vendor});
  rows.push_back({"Product:", device.product});
  if (!device.localName.empty()) rows.push_back({"Local Name:", device.localName});
  rows.push_back(
      {"Vendor ID:", wxString::Format("0x%04X", static_cast<unsigned>(device.idVendor))});
  rows.push_back(
      {"Product ID:", wxString::Format("0x%04X", static_cast<unsigned>(device.idProduct))});
  rows.push_back({"Address:", wxString::Format("%u", static_cast<unsigned>(device.address))});
  rows.push_back({"Serial:", device.deviceSerial});
  rows.push_back({"Port on Hub:", wxString::Format("%u", static_cast<unsigned>(device.portOnHub))});
  rows.push_back({"Status:", status});
  if (showSpeed) rows.push_back({"Speed:", speedText(device.speed)});
  if (!path.empty()) rows.push_back({"USB Path:", path});
  if (groupBlocked) rows.push_back({"Alert:", "Temporarily blocked", PaneRow::Colour::Red});
  return rows;
}

wxString speedText(int speed) {
  if (speed < 0) return "Unknown";
  switch (speed) {
    case 0:
      return "Low";
    case 1:
      return "Full";
    case 2:
      return "High";
    case 3:
      return "SuperSpeed";
    // 4 and every higher value.
    default:
      return "SuperSpeed Plus";
  }
}

bool hubReportsSpeed(const ConnectionEvent& hub) {
  // Compares part by part: 5.0.0 and 4.2.0 pass whatever follows, 4.1.7 passes by its revision,
  // 4.1.6 and 4.0.9 do not.
  return hub.serverMajor > 4 || (hub.serverMajor == 4 && hub.serverMinor > 1) ||
         (hub.serverMajor == 4 && hub.serverMinor == 1 && hub.serverRevision >= 7);
}
