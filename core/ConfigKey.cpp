#include "ConfigKey.h"

wxString escapeKeyComponent(const wxString& component) {
  wxString escaped;
  escaped.reserve(component.length());
  for (size_t i = 0; i < component.length(); ++i) {
    const wxUniChar c = component[i];
    if (c == '%') {
      escaped += "%25";
    } else if (c == '/') {
      escaped += "%2F";
    } else if (c == '\\') {
      escaped += "%5C";
    } else if (c == ',') {
      escaped += "%2C";
    } else if (c == '.' && i == 0) {
      escaped += "%2E";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

wxString hubLocalNameKey(const wxString& hubSerial) {
  return "/Hubs/" + escapeKeyComponent(hubSerial);
}

wxString deviceLocalNameKey(std::uint16_t idVendor, std::uint16_t idProduct,
                            const wxString& deviceSerial, std::uint32_t address) {
  const wxString serialOrAddress =
      deviceSerial.empty() ? wxString::Format("%u", address) : deviceSerial;
  return wxString::Format("/Device/%d.%d.%s", static_cast<int>(idVendor),
                          static_cast<int>(idProduct), escapeKeyComponent(serialOrAddress));
}

wxString groupLocalNameKey(const wxString& hubSerial, unsigned group) {
  return wxString::Format("/Group/%s.%u", escapeKeyComponent(hubSerial), group);
}
