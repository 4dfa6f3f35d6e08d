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
