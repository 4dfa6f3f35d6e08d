#include "FullStateElements.h"

#include <time.h>
#include <wx/base64.h>

namespace {

// Appends attributes in call order, each in the text form the readers of the document
// expect.
class AttributeWriter {
 public:
  explicit AttributeWriter(tinyxml2::XMLElement* target) : element(target) {}

  AttributeWriter& number(const char* name, std::uint32_t value) {
    return raw(name, wxString::Format("%u", value));
  }
  AttributeWriter& signedNumber(const char* name, std::int32_t value) {
    return raw(name, wxString::Format("%d", value));
  }
  AttributeWriter& flag(const char* name, bool value) {
    return raw(name, value ? "true" : "false");
  }
  AttributeWriter& text(const char* name, const wxString& value) { return raw(name, value); }

 private:
  AttributeWriter& raw(const char* name, const wxString& value) {
    element->SetAttribute(name, value.utf8_str().data());
    return *this;
  }
  tinyxml2::XMLElement* element;
};

}  // namespace

wxString base64Of16(const std::array<std::uint8_t, 16>& bytes) {
  return wxBase64Encode(bytes.data(), bytes.size());
}

wxString base64Of4(const std::array<std::uint8_t, 4>& bytes) {
  return wxBase64Encode(bytes.data(), bytes.size());
}

wxString connectedTimeText(std::time_t seconds) {
  // localtime_r reads the zone only once per process unless asked to read it again.
  tzset();
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return wxString();
  char buffer[64];
  const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return wxString::FromUTF8(buffer, length);
}

tinyxml2::XMLElement* connectionElement(const ConnectionEvent& snapshot,
                                        tinyxml2::XMLDocument& document) {
  tinyxml2::XMLElement* element = document.NewElement("connection");
  AttributeWriter(element)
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
  return element;
}

tinyxml2::XMLElement* groupElement(const GroupEvent& snapshot, tinyxml2::XMLDocument& document) {
  tinyxml2::XMLElement* element = document.NewElement("group");
  AttributeWriter(element)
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
  return element;
}

tinyxml2::XMLElement* deviceElement(const DeviceEvent& snapshot, tinyxml2::XMLDocument& document) {
  tinyxml2::XMLElement* element = document.NewElement("device");
  AttributeWriter(element)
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
  return element;
}
