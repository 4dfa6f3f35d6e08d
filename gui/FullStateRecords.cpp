/*
 * Builds connection, group and device records from XML elements by naming each attribute next to
 * the field it fills. Each function wraps the element in an Attributes reader, starts from a
 * default record and goes through the fields one by one; the reader method chosen decides the
 * conversion. A missing attribute is read as an empty text, so the conversions get no null
 * pointer. The attribute names must match the document's exactly, or the field is filled as if the
 * attribute were missing.
 */
#include "FullStateRecords.h"

#include "StateAttributeText.h"
#include "core/Utf8Text.h"

namespace {

// One element's attributes, each read as the field it fills.
class Attributes {
 public:
  // Keeps only a reference: the element must outlive the reader, which holds here because each
  // reader is local to one call.
  explicit Attributes(const tinyxml2::XMLElement& element) : source(element) {}

  // Field is deduced from the record's member, so one method serves number members of different
  // types. The cast narrows silently: a parsed 65537 would end as 1 in a 16-bit unsigned member.
  template <class Field>
  void number(const char* name, Field& field) const {
    field = static_cast<Field>(stateNumber(raw(name)));
  }
  // For the 32-bit unsigned members (port mask, flags, device address), which go through
  // stateUnsigned instead of stateNumber.
  void unsignedNumber(const char* name, std::uint32_t& field) const {
    field = stateUnsigned(raw(name));
  }
  void flag(const char* name, bool& field) const { field = stateFlag(raw(name)); }
  // The array length comes from the member's type, so the same call serves arrays of different
  // lengths.
  template <std::size_t Size>
  void bytes(const char* name, std::array<std::uint8_t, Size>& field) const {
    stateBytes(raw(name), field);
  }
  void date(const char* name, std::time_t& field) const { field = stateDate(raw(name)); }
  void text(const char* name, wxString& field) const { field = textFromUtf8OrEmpty(raw(name)); }

 private:
  // The pointer leads into the element's document, so the methods above convert it at once and
  // keep none. Attribute returns null for a name the element lacks.
  const char* raw(const char* name) const {
    const char* value = source.Attribute(name);
    return value ? value : "";
  }
  const tinyxml2::XMLElement& source;
};

}  // namespace

ConnectionEvent connectionEventFromElement(const tinyxml2::XMLElement& element) {
  const Attributes in(element);
  ConnectionEvent record;
  in.number("connectionId", record.connectionId);
  in.number("serverMajor", record.serverMajor);
  in.number("serverMinor", record.serverMinor);
  in.number("serverRevision", record.serverRevision);
  in.number("state", record.state);
  in.number("port", record.port);
  in.number("serverError", record.serverError);
  in.number("clientError", record.clientError);
  in.flag("secure", record.secure);
  in.flag("remoteAdmin", record.remoteAdmin);
  in.flag("error", record.error);
  in.flag("wayspotAvailable", record.wayspotAvailable);
  in.flag("wayspotEnabled", record.wayspotEnabled);
  in.bytes("uuid", record.uuid);
  in.bytes("transportId", record.transportId);
  in.bytes("wayspotId", record.wayspotId);
  in.date("connectedTime", record.connectedTime);
  in.text("serverName", record.serverName);
  in.text("interfaceName", record.interfaceName);
  in.text("modelName", record.modelName);
  in.text("serverSerial", record.serverSerial);
  in.text("host", record.host);
  in.text("buildstring", record.buildstring);
  in.text("peer", record.peer);
  in.text("localName", record.localName);
  return record;
}

GroupEvent groupEventFromElement(const tinyxml2::XMLElement& element) {
  const Attributes in(element);
  GroupEvent record;
  in.number("connectionId", record.connectionId);
  in.number("group", record.group);
  in.number("state", record.state);
  in.unsignedNumber("portmask", record.portmask);
  in.unsignedNumber("extFlags", record.extFlags);
  in.flag("hideClientInfo", record.hideClientInfo);
  in.bytes("connectionUUID", record.connectionUUID);
  in.bytes("boundConnectionUUID", record.boundConnectionUUID);
  // Both forms of the bound address are read, since the details pane hands the two together to
  // boundAddressText.
  in.bytes("boundConnectionIp6", record.boundConnectionIp6);
  in.bytes("boundConnectionIp", record.boundConnectionIp);
  in.text("serverSerial", record.serverSerial);
  in.text("serverName", record.serverName);
  in.text("serverInterfaceName", record.serverInterfaceName);
  in.text("boundClientHostname", record.boundClientHostname);
  in.text("nickname", record.nickname);
  in.text("localName", record.localName);
  in.text("clientId", record.clientId);
  return record;
}

DeviceEvent deviceEventFromElement(const tinyxml2::XMLElement& element) {
  const Attributes in(element);
  DeviceEvent record;
  in.number("idVendor", record.idVendor);
  in.number("idProduct", record.idProduct);
  in.number("connectionId", record.connectionId);
  in.number("group", record.group);
  in.number("state", record.state);
  in.number("portOnHub", record.portOnHub);
  in.number("numConfigurations", record.numConfigurations);
  in.number("numInterfacesInFirstConfiguration", record.numInterfacesInFirstConfiguration);
  in.number("firstInterfaceClass", record.firstInterfaceClass);
  in.number("firstInterfaceSubClass", record.firstInterfaceSubClass);
  in.number("firstInterfaceProtocol", record.firstInterfaceProtocol);
  in.number("virtualPort", record.virtualPort);
  in.number("speed", record.speed);
  in.unsignedNumber("address", record.address);
  in.flag("hideClientInfo", record.hideClientInfo);
  in.bytes("connectionUUID", record.connectionUUID);
  in.bytes("boundConnectionUUID", record.boundConnectionUUID);
  in.bytes("boundConnectionIp6", record.boundConnectionIp6);
  in.bytes("boundConnectionIp", record.boundConnectionIp);
  in.text("vendor", record.vendor);
  in.text("product", record.product);
  in.text("serverSerial", record.serverSerial);
  in.text("serverName", record.serverName);
  in.text("serverInterfaceName", record.serverInterfaceName);
  in.text("deviceSerial", record.deviceSerial);
  in.text("boundClientHostname", record.boundClientHostname);
  in.text("nickname", record.nickname);
  in.text("localName", record.localName);
  in.text("clientId", record.clientId);
  // For a device this client uses, the details pane asks the application for the path again, so
  // the value read here is a starting one.
  in.text("usbPath", record.usbPath);
  return record;
}
