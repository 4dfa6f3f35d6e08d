/*
 * Builds both help answers from constant tables. helpText puts a header before the command rows
 * and picks one row by program variant, and every row passes through formatRow, which keeps the
 * descriptions in one column. helpExamplesText joins ready-made lines and depends on nothing at
 * run time.
 */
#include "HelpTexts.h"

#include "core/ProductVersion.h"

namespace {

struct HelpRow {
  const char* command;
  const char* description;
};

// The help header names the product with its registered sign, unlike kProductName.
const char* const kHelpProductName = u8"Remoxa\u00AE Manager";
// Must not be smaller than the longest command text, because formatRow subtracts that length from
// it. The longest now is "HIDDEN HUB REMOVE,<address>[:port]" with 34 characters, which leaves two
// spaces before its description.
constexpr std::size_t kCommandColumnWidth = 36;

// The row between "CLEAR LOG" and "HELP" differs by program; it is filled in below.
const HelpRow kRowsBeforeExit[] = {
    {"Command", "Description"},
    {"=======", "==========="},
    {"LIST [FULL]", "List Hubs, groups and devices"},
    {"AUTOCONNECT GROUP,<address>", "Autoconnect to a group on a Hub"},
    {"AUTOCONNECT CLEAR GROUP,<address>", "Clear Autoconnect to a group on a Hub"},
    {"AUTOCONNECT CLEAR ALL", "Clear all Autoconnect settings"},
    {"KNOWN HUB ADD,<address>[:port]", "Add a Hub to the Known Hubs list"},
    {"KNOWN HUB REMOVE,<address>[:port]", "Remove a Hub from the the Known Hubs list"},
    {"KNOWN HUB REMOVE ALL", "Remove all Hubs from the Known Hubs list"},
    {"KNOWN HUB LIST", "List all Hubs in the Known Hubs list"},
    {"HUB INFO,<hub name>", "Hub Information"},
    {"GROUP INFO,<address>", "Group Information"},
    {"DEVICE INFO,<address>", "Device Information"},
    {"CONNECT GROUP,<address>", "Connect to a group"},
    {"DISCONNECT GROUP,<address>", "Disconnect from a group"},
    {"CONNECT DEVICE,<address>", "Connect to a device (must already be connected to group)"},
    {"DISCONNECT DEVICE,<address>", "Disconnect from a device"},
    {"HUB NAME,<hub name>,<new name>", "Assign local name to Hub"},
    {"GROUP NAME,<address>,<new name>", "Assign local name to group"},
    {"DEVICE NAME,<address>,<new name>", "Assign local name to device"},
    {"HIDDEN HUB ADD,<address>[:port]", "Add a Hub to the Hidden Hubs list"},
    {"HIDDEN HUB REMOVE,<address>[:port]", "Remove a Hub from the the Hidden Hubs list"},
    {"HIDDEN HUB REMOVE ALL", "Remove all Hubs from the Hidden Hubs list"},
    {"HIDDEN HUB LIST", "List all Hubs in the Hidden Hubs list"},
    {"POWER CYCLE,address", "Power cycle a device on a Hub"},
    {"REFRESH HUBS", "Refresh Hub connections"},
    {"AUTOFIND[,ON|,OFF]", "Turn autofind on/off"},
    {"SET CLIENTID,<clientId>", "Set a clientId for this user or service"},
    {"SET KEEPALIVES,<retry>,<timeout>", "Set keepalives for connections"},
    {"CERTIFICATE LIST", "List of all known Hub certificates"},
    {"CERTIFICATE REMOVE,<hub cert.pem>", "Remove one Hub certificate"},
    {"SHOW LOG", "Show manager log messages"},
    {"CLEAR LOG", "Clear manager log messages"},
};
// Just one of these two rows reaches the text; helpText chooses it between the two tables.
const HelpRow kDesktopExitRow = {"EXIT", "Shutdown the Manager"};
const HelpRow kHeadlessExitRow = {"STOP", "Stop headless Manager"};
const HelpRow kRowsAfterExit[] = {
    {"HELP", "Help"},
    {"HELP EXAMPLES", "Help examples"},
};

// Fixed sample text, not taken from a live list, so a change to the format of the LIST answer has
// to be copied here by hand. A heading starts with a line break to set it off with a blank line.
// The samples also show what a command leaves alone: clearing Autoconnect removes the "*" and "+"
// marks but the group and device stay in use, and disconnecting the device keeps its group in use.
const char* const kExampleLines[] = {
    "Examples:",
    "\n>> To get a list of Hubs:",
    "rmxumanager LIST",
    " RM02-Hub (RM02-Hub.local.:18574)",
    "    Group 1  (RM02-Hub.1)",
    "        USB DISK 3.0 (RM02-Hub.1201)",
    "    Group 2  (RM02-Hub.2)",
    "\n>> To Autoconnect to a group:",
    "rmxumanager AUTOCONNECT GROUP,RM02-Hub.1",
    "OK",
    "rmxumanager LIST",
    " RM02-Hub (RM02-Hub.local.:18574)",
    "*   Group 1  (RM02-Hub.1) (In-use by you)",
    "+       USB DISK 3.0 (RM02-Hub.1201) (In-use by you)",
    "    Group 2  (RM02-Hub.2)",
    "\n>> To disable Autoconnect:",
    "rmxumanager AUTOCONNECT CLEAR GROUP,RM02-Hub.1",
    "OK",
    "rmxumanager LIST",
    " RM02-Hub (RM02-Hub.local.:18574)",
    "    Group 1  (RM02-Hub.1) (In-use by you)",
    "        USB DISK 3.0 (RM02-Hub.1201) (In-use by you)",
    "    Group 2  (RM02-Hub.2)",
    "\n>> To disconnect from a device:",
    "rmxumanager DISCONNECT DEVICE,RM02-Hub.1201",
    "OK",
    "rmxumanager LIST",
    " RM02-Hub (RM02-Hub.local.:18574)",
    "    Group 1  (RM02-Hub.1) (In-use by you)",
    "        USB DISK 3.0 (RM02-Hub.1201)",
    "    Group 2  (RM02-Hub.2)",
};

wxString formatRow(const HelpRow& row) {
  wxString command(row.command);
  // Pads on the right: "LIST [FULL]" has 11 characters and gets 25 spaces. The subtraction is
  // unsigned, so a command of 37 characters would wrap to a huge count instead of giving -1.
  command.Pad(kCommandColumnWidth - command.length());
  return command + row.description + "\n";
}

}  // namespace

wxString helpText(LocalApplication::Parts::Variant variant) {
  // The product name is stored as UTF-8 bytes and decoded explicitly, so the registered sign does
  // not depend on the locale's encoding.
  wxString text = wxString::Format("\n%s (v%s)\nCommands (<> = required, [] = optional):\n\n",
                                   wxString::FromUTF8(kHelpProductName), kProductVersion);
  // The column titles and their underlines are the first two rows of this table, so they are
  // padded like the commands and stay aligned with them.
  for (const HelpRow& row : kRowsBeforeExit) text += formatRow(row);
  // Any variant other than Headless gets the "EXIT" row.
  text += formatRow(variant == LocalApplication::Parts::Variant::Headless ? kHeadlessExitRow
                                                                          : kDesktopExitRow);
  for (const HelpRow& row : kRowsAfterExit) text += formatRow(row);
  return text;
}

wxString helpExamplesText() {
  wxString text;
  for (const char* line : kExampleLines) text += wxString(line) + "\n";
  return text;
}
