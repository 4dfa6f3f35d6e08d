// The command words for hubs, the known and hidden hub lists, discovery and autoconnect
// settings, keep-alives, the client id, certificates, the list report and the support
// archive. Settings that an event flips are only read here: the engine's handler of the
// event writes them, so the command and the desktop menu flip them the same way. The words
// hand such events to the handlers at once, so that they answer whether the change was stored.
#include "CommandAddresses.h"
#include "CommandAnswers.h"
#include "CommandArguments.h"
#include "CommandInterpreter.h"
#include "core/CertificateFiles.h"
#include "core/EventBus.h"
#include "core/ProductVersion.h"
#include "core/TextHelpers.h"
#include "engine/HubNames.h"
#include "engine/ProductInfo.h"

using command_answers::kInvalidAddress;
using command_answers::kOk;
using command_answers::settingsWriteAnswer;
using command_answers::storedChangeAnswer;

namespace {

constexpr int kHubPort = 18574;
const wxString kFailedAnswer = "ERROR";
constexpr int kLongestCertificateName = 80;
constexpr size_t kShortestCertificateName = 3;
const wxString kSupportFileWritten = "rmxumanager_support.bin written to: ";
const wxString kNoHubSerial = "ERROR: Hub serial not known yet";

wxString enabledText(bool on) { return on ? "enabled" : "disabled"; }

HostPortPayload hostPortOf(const wxString& text) {
  HostPortPayload payload;
  parseHostPort(text, payload.host, payload.port, kHubPort);
  return payload;
}

StringPayload identifierOf(const wxString& text) {
  StringPayload payload;
  payload.string = text;
  return payload;
}

}  // namespace

wxString CommandInterpreter::listText(bool detail) {
  const wxString clientId = engine.configReadStringValue("/Settings/ClientId", wxString());
  const bool autoUseAll = engine.configReadBool("/AutoShare/All", false);
  wxString text = wxString::Format(
      "%s%s version %s Client ID: %s\nBelow are the available devices:\n\n",
      LocalApplication::autoConnectMarker(false, autoUseAll), kProductName, kProductVersion,
      clientId);
  text += engine.listDevices(detail);
  text += "\n* means Autoconnect enabled, + means Autoconnect inherited\n";
  // Shares its line with the next piece.
  text += wxString::Format("Autofind: %-8s  ",
                           enabledText(engine.configReadBool("/General/AutoFind", engine.autoFind)));
  text += wxString::Format(
      "Use All Hub Addresses: %s\n",
      enabledText(engine.configReadBool("/General/UseAllHubAddresses", false)));
  text += wxString::Format("Autoconnect All: %s\n", enabledText(autoUseAll));
  return text;
}

wxString CommandInterpreter::listJsonText(RequestContext&) {
  return listToJson(engine.listDevices(true));
}

wxString CommandInterpreter::handleOnOffSetting(RequestContext& context, const char* key,
                                                bool defaultValue, void (*flip)()) {
  const wxString current = engine.configReadBool(key, defaultValue) ? "1" : "0";
  if (!needsToggle(current, context.tokens.a1)) return kOk;
  return storedChangeAnswer(flip);
}

// The engine finds the hub again by the name it is given and flips its rule, whichever way
// the word asked: the word posts only when the rule is not already as asked.
wxString CommandInterpreter::handleAutoconnectHub(RequestContext& context,
                                                  const wxString& request) {
  const auto connectionId = getConnectionIdByHubName(engine.connectionRecords(), context.tokens.a1);
  if (!connectionId || *connectionId == 0) return kInvalidAddress;
  const wxString hubName = engine.getQualifiedHubName(*connectionId);
  if (hubName.empty()) return kInvalidAddress;
  wxString rule;
  engine.configReadString(autoShareKey(hubName), rule);
  if (!needsToggle(rule, request)) return kOk;
  return storedChangeAnswer([&] { deliverEventText<EVT_AUTOCONNECT_HUB>(context.tokens.a1); });
}

wxString CommandInterpreter::handleAutoconnectGroup(RequestContext& context,
                                                    const wxString& request) {
  const auto group = parseGroupAddress(context.tokens.a1, engine.connectionRecords());
  if (!group) return kInvalidAddress;
  const wxString hubName = engine.getQualifiedHubName(group->connectionId);
  if (hubName.empty()) return kInvalidAddress;
  wxString rule;
  engine.configReadString(autoConnectKey(hubName, group->group), rule);
  if (!needsToggle(rule, request)) return kOk;
  QualifiedGroupPayload toggle;
  toggle.group = group->group;
  toggle.connectionId = group->connectionId;
  return storedChangeAnswer([&] { deliverEvent<EVT_AUTOCONNECT_GROUP>(toggle); });
}

wxString CommandInterpreter::handleAutoconnectClearAll(RequestContext&) {
  ClearAutoUsePayload everything;
  everything.target = "*";
  return storedChangeAnswer([&] { deliverEvent<EVT_CLEAR_ALL_AUTOCONNECT>(everything); });
}

// A hub whose entry the settings refused is neither linked nor let go.
wxString CommandInterpreter::handleKnownHubAdd(RequestContext& context) {
  const wxString& hub = context.tokens.a1;
  return storedChangeAnswer([&] {
    if (isHubIdentifier(hub)) {
      deliverEvent<EVT_KNOWN_HUB_ADD_ID>(identifierOf(hub));
    } else {
      deliverEvent<EVT_KNOWN_HUB_ADD>(hostPortOf(hub));
    }
  });
}

wxString CommandInterpreter::handleKnownHubRemove(RequestContext& context) {
  const wxString& hub = context.tokens.a1;
  return storedChangeAnswer([&] {
    if (isHubIdentifier(hub)) {
      deliverEvent<EVT_KNOWN_HUB_REMOVE_ID>(identifierOf(hub));
    } else {
      deliverEvent<EVT_KNOWN_HUB_REMOVE>(hostPortOf(hub));
    }
  });
}

wxString CommandInterpreter::handleHiddenHub(RequestContext& context,
                                             void (*deliver)(const HostPortPayload&)) {
  return storedChangeAnswer([&] { deliver(hostPortOf(context.tokens.a1)); });
}

// Each item goes by its own event, as a single removal would; the list is read once. The first
// removal the settings refuse ends the word: the items before it are gone, it and those after
// it stay.
wxString CommandInterpreter::handleRemoveAllHubs(const char* key, bool knownHubs) {
  for (const wxString& item : splitStoredList(engine.configReadStringValue(key, wxString()))) {
    const wxString answer = storedChangeAnswer([&] {
      if (knownHubs && isHubIdentifier(item)) {
        deliverEvent<EVT_KNOWN_HUB_REMOVE_ID>(identifierOf(item));
        return;
      }
      const StoredHub stored = storedHubOf(item);
      HostPortPayload hub;
      hub.host = stored.host;
      hub.port = stored.port;
      if (knownHubs) {
        deliverEvent<EVT_KNOWN_HUB_REMOVE>(hub);
      } else {
        deliverEvent<EVT_HIDDEN_HUB_REMOVE>(hub);
      }
    });
    if (answer != kOk) return answer;
  }
  return kOk;
}

wxString CommandInterpreter::hubListText(const char* key) {
  wxString text;
  for (const wxString& item : splitStoredList(engine.configReadStringValue(key, wxString()))) {
    text += item + "\n";
  }
  return text;
}

// The engine keeps a hub's name under its serial, and drops a rename of a hub that has
// none yet: the caller is told so instead of getting an "OK" that changes nothing.
wxString CommandInterpreter::handleHubName(RequestContext& context) {
  const HubNameAndPort target = splitHubNameAndPort(context.tokens.a1);
  if (!target.name.empty()) {
    const auto connectionId = getConnectionIdByHubName(
        engine.connectionRecords(), target.name, static_cast<std::uint32_t>(target.port));
    if (connectionId && engine.getHubNameByConnectionId(*connectionId).empty()) {
      return kNoHubSerial;
    }
  }
  RenameServerPayload rename;
  rename.hostnameColonPort = context.tokens.a1;
  rename.serverName = context.tokens.a2;
  return storedChangeAnswer([&] { deliverEvent<EVT_RENAME_HUB>(rename); });
}

// The hubs learn the new id only at their next login: every link is closed, then the
// lookups run again. An id that was not stored changes nothing.
wxString CommandInterpreter::handleSetClientId(RequestContext& context) {
  const SettingsWrite written = engine.configWriteString("/Settings/ClientId", context.tokens.a1);
  if (written) {
    postEvent<EVT_CLIENT_ID_CHANGED>(EmptyPayload());
    postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
  }
  return settingsWriteAnswer(written);
}

// Both or neither: a period stored without its timeout would pair with the old one.
wxString CommandInterpreter::handleSetKeepAlives(RequestContext& context) {
  const auto decimal = [](std::int32_t value) { return wxString::Format("%d", value); };
  return settingsWriteAnswer(engine.configWriteAll(
      {{"/Transport/KeepAlivePeriod", decimal(keepAlivePeriodOf(context.tokens.a1))},
       {"/Transport/KeepAliveTimeout", decimal(keepAliveTimeoutOf(context.tokens.a2))}}));
}

// The description is the rest of the request, commas and all; the command-line client sends
// its own system's, and a caller that sends none gets this system's.
wxString CommandInterpreter::handleSupportFile(RequestContext& context) {
  wxString description = context.tokens.restAfterComma(1);
  if (description.empty()) description = getSystemDescription();
  const wxString written = engine.CreateSupportZip(description);
  // A failure is answered as the archive reported it, so the client ends with an error.
  if (written.StartsWith("ERROR")) return written;
  return kSupportFileWritten + written;
}

wxString CommandInterpreter::handleRefreshHubs(RequestContext&) {
  postEvent<EVT_REFRESH_HUBS>(EmptyPayload());
  return kOk;
}

wxString CommandInterpreter::handleCertificateList(RequestContext&) {
  return engine.certList(CertificateFiles::kPinDirectory);
}

// The cleaned name has no path separator left, so it stays inside the certificate directory.
wxString CommandInterpreter::handleCertificateRemove(RequestContext& context) {
  const wxString name = sanitizeIdentifier(context.tokens.a1, kLongestCertificateName);
  if (name.length() < kShortestCertificateName) return kFailedAnswer;
  return engine.certRemove(wxString(CertificateFiles::kPinDirectory) + "/" + name) ? kOk
                                                                                   : kFailedAnswer;
}
