/*
 * Turns one connection, group or device record into attributes of an XML element that the caller
 * has already opened on the printer. The three print functions chain calls on a short-lived
 * AttributeWriter, which converts each value and pushes it at once, so the order of the chain is
 * the order in the document. Byte arrays are first made base64, and the connect time local time
 * text. The element is left open, so buildFullState can still push "ip" or "autoUse" before it
 * closes it.
 */
#include "FullStateElements.h"

#include <time.h>
#include <wx/base64.h>

#include "core/ReplacementCharacters.h"

namespace {

// Appends attributes in call order, each in the text form the readers of the document
// expect: numbers in decimal ("%u", "%d"), flags as "true" or "false", texts as UTF-8.
class AttributeWriter {
 public:
  explicit AttributeWriter(tinyxml2::XMLPrinter& target) : printer(target) {}

  // Narrower fields, such as a 16-bit connection id, widen without changing value; the cast then
  // selects the printer's unsigned overload.
  AttributeWriter& number(const char* name, std::uint32_t value) {
    printer.PushAttribute(name, static_cast<unsigned>(value));
    return *this;
  }
  // Keeps the sign: -1 is written as -1, where number would write 4294967295.
  AttributeWriter& signedNumber(const char* name, std::int32_t value) {
    printer.PushAttribute(name, static_cast<int>(value));
    return *this;
  }
  // The two words are fixed here and do not depend on how the printer writes a bool.
  AttributeWriter& flag(const char* name, bool value) {
    return text(name, value ? "true" : "false");
  }
  AttributeWriter& text(const char* name, const wxString& value) {
    // Encoded as it is, a character without a UTF-8 form would empty the whole value.
    return text(name, utf8WithReplacementCharacters(value));
  }
  // The printer gets a plain C string, so a value with an embedded zero byte would end there.
  AttributeWriter& text(const char* name, const std::string& value) {
    return text(name, value.c_str());
  }
  // The other text forms and flag end up here. Without this overload the literals in flag would
  // convert equally well to wxString and std::string, and the call would be ambiguous.
  AttributeWriter& text(const char* name, const char* value) {
    printer.PushAttribute(name, value);
    return *this;
  }

 private:
  tinyxml2::XMLPrinter& printer;
};

// Base64 writes 4 characters for every 3 bytes or part of them: 16 bytes make 6 groups, so 24
// characters, and 4 bytes make 2 groups, so 8. Both end in two padding signs.
std::string base64Of(const std::uint8_t* bytes, std::size_t size) {
  std::string text(wxBase64EncodedSize(size), '\0');
  // The encoder returns how many characters it wrote, and the text is cut to that count.
  text.resize(wxBase64Encode(&text[0], text.size(), bytes, size));
  return text;
}

}  // namespace

std::string base64Of16(const std::array<std::uint8_t, 16>& bytes) {
  return base64Of(bytes.data(), bytes.size());
}

std::string base64Of4(const std::array<std::uint8_t, 4>& bytes) {
  return base64Of(bytes.data(), bytes.size());
}

// Gives local time without a zone offset, so 0 seconds reads 1970-01-01T00:00:00 only where the
// zone is UTC. A time that cannot be converted gives an empty text, and the attribute is still
// written with it.
std::string connectedTimeText(std::time_t seconds) {
  // localtime_r reads the zone only once per process unless asked to read it again.
  tzset();
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::string();
  char buffer[64];
  // A four-digit year takes 19 characters, well within the buffer. strftime returns 0 when the
  // result does not fit, which would give an empty text.
  const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(buffer, length);
}

// The temporary writer lives until the end of the whole statement, so the references the chain
// passes along stay valid. The state, port and error codes go out signed, so negative values stay
// readable.
void printConnectionAttributes(const ConnectionEvent& snapshot, tinyxml2::XMLPrinter& printer) {
  AttributeWriter(printer)
      .number("connectionId", snapshot.connectionId)
      .flag("secure", snapshot.secure)
      .number("serverMajor", snapshot.serverMajor)
      .number("serverMinor", snapshot.serverMinor)
      .number("serverRevision", snapshot.serverRevision)
      .flag("remoteAdmin", snapshot.remoteAdmin)
      .text("serverName", snapshot.serverName)
      .text("interfaceName", snapshot.interfaceName)
      .text("modelName", snapshot.modelName)
      .text("serverSerial", snapshot.serverSerial)
      .signedNumber("state", snapshot.state)
      .text("connectedTime", connectedTimeText(snapshot.connectedTime))
      .text("host", snapshot.host)
      .signedNumber("port", snapshot.port)
      .flag("error", snapshot.error)
      .text("uuid", base64Of16(snapshot.uuid))
      .text("transportId", base64Of16(snapshot.transportId))
      .flag("wayspotEnabled", snapshot.wayspotEnabled)
      .flag("wayspotAvailable", snapshot.wayspotAvailable)
      .text("wayspotId", base64Of16(snapshot.wayspotId))
      .signedNumber("serverError", snapshot.serverError)
      .signedNumber("clientError", snapshot.clientError)
      .text("buildstring", snapshot.buildstring)
      .text("peer", snapshot.peer)
      .text("localName", snapshot.localName);
}

// Unlike a connection's state, a group's state is written as unsigned.
void printGroupAttributes(const GroupEvent& snapshot, tinyxml2::XMLPrinter& printer) {
  AttributeWriter(printer)
      .number("connectionId", snapshot.connectionId)
      .number("group", snapshot.group)
      .number("state", snapshot.state)
      .number("portmask", snapshot.portmask)
      .text("serverSerial", snapshot.serverSerial)
      .text("serverName", snapshot.serverName)
      .text("serverInterfaceName", snapshot.serverInterfaceName)
      .text("connectionUUID", base64Of16(snapshot.connectionUUID))
      .text("boundConnectionUUID", base64Of16(snapshot.boundConnectionUUID))
      .text("boundConnectionIp", base64Of4(snapshot.boundConnectionIp))
      .text("boundConnectionIp6", base64Of16(snapshot.boundConnectionIp6))
      .text("boundClientHostname", snapshot.boundClientHostname)
      .text("nickname", snapshot.nickname)
      .text("localName", snapshot.localName)
      .text("clientId", snapshot.clientId)
      .flag("hideClientInfo", snapshot.hideClientInfo)
      .number("extFlags", snapshot.extFlags);
}

// Writes usbPath as the record holds it and looks nothing up, so fillUsbPathOfBoundDevice has to
// run first, as in buildFullState, for a newly bound device to show its path.
void printDeviceAttributes(const DeviceEvent& snapshot, tinyxml2::XMLPrinter& printer) {
  AttributeWriter(printer)
      .text("vendor", snapshot.vendor)
      .text("product", snapshot.product)
      .number("idVendor", snapshot.idVendor)
      .number("idProduct", snapshot.idProduct)
      .number("address", snapshot.address)
      .number("connectionId", snapshot.connectionId)
      .number("group", snapshot.group)
      .number("state", snapshot.state)
      .number("portOnHub", snapshot.portOnHub)
      .text("serverSerial", snapshot.serverSerial)
      .text("serverName", snapshot.serverName)
      .text("serverInterfaceName", snapshot.serverInterfaceName)
      .text("deviceSerial", snapshot.deviceSerial)
      .text("connectionUUID", base64Of16(snapshot.connectionUUID))
      .text("boundConnectionUUID", base64Of16(snapshot.boundConnectionUUID))
      .text("boundConnectionIp", base64Of4(snapshot.boundConnectionIp))
      .text("boundConnectionIp6", base64Of16(snapshot.boundConnectionIp6))
      .text("boundClientHostname", snapshot.boundClientHostname)
      .text("nickname", snapshot.nickname)
      .text("localName", snapshot.localName)
      .text("clientId", snapshot.clientId)
      .number("numConfigurations", snapshot.numConfigurations)
      .number("numInterfacesInFirstConfiguration", snapshot.numInterfacesInFirstConfiguration)
      .number("firstInterfaceClass", snapshot.firstInterfaceClass)
      .number("firstInterfaceSubClass", snapshot.firstInterfaceSubClass)
      .number("firstInterfaceProtocol", snapshot.firstInterfaceProtocol)
      .flag("hideClientInfo", snapshot.hideClientInfo)
      // Read as unsigned: "no port" (-1) reads 4294967295, as the front ends expect.
      .number("virtualPort", static_cast<std::uint32_t>(snapshot.virtualPort))
      .text("usbPath", snapshot.usbPath)
      .signedNumber("speed", snapshot.speed);
}
