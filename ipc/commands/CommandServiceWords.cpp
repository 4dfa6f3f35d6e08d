// The words the desktop front end of a running service sends: each is one settings,
// certificate, driver or support-archive operation of the engine, and "EVT" turns a user
// action the front end forwarded back into the engine's event. They are not in the help.
#include "CommandAnswers.h"
#include "CommandInterpreter.h"
#include "core/ForwardedEvent.h"
#include "core/TextHelpers.h"

using command_answers::kOk;
using command_answers::settingsWriteAnswer;
using command_answers::storedChangeAnswer;

namespace {

const wxString kRefused = "ERROR";
const wxString kXmlRefused = "ERROR:XML load failed";

bool boolOf(const wxString& text) { return text.IsSameAs("TRUE", false) || text == "1"; }

wxString boolText(bool value) { return value ? "TRUE" : "FALSE"; }

// Connection ids are 16 bits wide; a larger number names the id of its low bits.
std::uint16_t connectionIdOf(const wxString& text) { return static_cast<std::uint16_t>(toInt(text)); }

}  // namespace

wxString CommandInterpreter::handleConfigWriteString(RequestContext& context) {
  return settingsWriteAnswer(
      engine.configWriteString(context.tokens.a1, context.tokens.restAfterComma(2)));
}

wxString CommandInterpreter::handleConfigWriteBool(RequestContext& context) {
  return settingsWriteAnswer(engine.configWriteBool(context.tokens.a1, boolOf(context.tokens.a2)));
}

wxString CommandInterpreter::handleConfigWriteInt(RequestContext& context) {
  return settingsWriteAnswer(engine.configWriteInt(context.tokens.a1, toInt(context.tokens.a2),
                                                   boolOf(context.tokens.a3)));
}

wxString CommandInterpreter::handleConfigReadString(RequestContext& context) {
  return engine.configReadStringValue(context.tokens.a1, context.tokens.restAfterComma(2));
}

// Both integer reads go through the long accessor and answer 32 bits.
wxString CommandInterpreter::handleConfigReadInt(RequestContext& context) {
  const long value = engine.configReadLongValue(context.tokens.a1, toInt(context.tokens.a2));
  return wxString::Format("%d", static_cast<int>(value));
}

wxString CommandInterpreter::handleConfigReadBool(RequestContext& context) {
  return boolText(engine.configReadBool(context.tokens.a1, boolOf(context.tokens.a2)));
}

wxString CommandInterpreter::handleCreateSupportFile(RequestContext& context) {
  return engine.CreateSupportZip(context.tokens.restAfterComma(1));
}

wxString CommandInterpreter::handleConfigReset(RequestContext&) {
  return settingsWriteAnswer(engine.configReset());
}

// Only the events the front end forwards, each with its own payload class, are taken. One
// whose handlers write a setting is handled before the answer, which says whether the
// settings took it, as the word that makes the same change says. The others wait in the queue:
// their handlers may ask a person or run a user's hook, which no answer can wait for.
wxString CommandInterpreter::handleEvt(RequestContext& context) {
  const auto forwarded = decodeForwardedEvent(context.tokens.restAfterComma(1));
  if (!forwarded) return kXmlRefused;
  if (!forwardedEventWritesSettings(forwarded->eventId)) {
    postForwardedEvent(*forwarded);
    return kOk;
  }
  return storedChangeAnswer([&] { deliverForwardedEvent(*forwarded); });
}

wxString CommandInterpreter::handleGetConnectionIpAsString(RequestContext& context) {
  return engine.getConnectionIpAsString(connectionIdOf(context.tokens.a1));
}

wxString CommandInterpreter::handleGetSslPeerInfoString(RequestContext& context) {
  return engine.getSslPeerInfoString(connectionIdOf(context.tokens.a1));
}

// The engine's certificate files refuse absolute names and ".." themselves.
wxString CommandInterpreter::handleCertList(RequestContext& context) {
  return engine.certList(context.tokens.a1);
}

wxString CommandInterpreter::handleCertAdd(RequestContext& context) {
  // The certificate text is everything after the name: a PEM file may hold commas.
  return engine.certAdd(context.tokens.a1, context.tokens.restAfterComma(2)) ? kOk : kRefused;
}

wxString CommandInterpreter::handleCertRemove(RequestContext& context) {
  return engine.certRemove(context.tokens.a1) ? kOk : kRefused;
}

wxString CommandInterpreter::handleCertGet(RequestContext& context) {
  return engine.certGet(context.tokens.a1);
}

// One way: nothing clears the flag again.
wxString CommandInterpreter::handleDeleteConfigOnExit(RequestContext&) {
  engine.deleteConfigOnExit = true;
  return kOk;
}

wxString CommandInterpreter::handleDriverAddressAssignments(RequestContext&) {
  return engine.getDriverAddressAssignments();
}

wxString CommandInterpreter::handleDriverVersion(RequestContext&) {
  return wxString::Format("%d", static_cast<int>(engine.getDriverVersion()));
}

wxString CommandInterpreter::handleDriverFlags(RequestContext&) {
  return wxString::Format("%d", static_cast<int>(engine.getDriverFlags()));
}
