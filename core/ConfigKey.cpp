/*
 * Builds settings keys from outside text, escaping serials so that the separators in a key come
 * from the formats here.
 */
#include "ConfigKey.h"

wxString escapeKeyComponent(const wxString& component) {
  wxString escaped;
  escaped.reserve(component.length());
  // Wraps around for an empty component, which does no harm because the loop then never runs.
  const size_t last = component.length() - 1;
  for (size_t i = 0; i < component.length(); ++i) {
    const wxUniChar c = component[i];
    const bool blankAtAnEnd = c == ' ' && (i == 0 || i == last);
    // Escaping "%" itself keeps different inputs apart: "a/b" gives "a%2Fb", while "a%2Fb" gives
    // "a%252Fb".
    if (c == '%' || c == '/' || c == '\\' || c == ',' || (c == '.' && i == 0) ||
        c.GetValue() < 0x20 || blankAtAnEnd) {
      escaped += wxString::Format("%%%02X", static_cast<unsigned>(c.GetValue()));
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
  // A serial may hold dots, but the group is digits alone, so the last dot still separates them.
  return wxString::Format("/Group/%s.%u", escapeKeyComponent(hubSerial), group);
}
