#pragma once
#include <wx/object.h>
#include <wx/string.h>

// A payload that crosses the command socket: it writes itself as one XML element named
// after its class and reads such an element back. The event id is not part of the value;
// it is handed to serialize() and read from the element by the receiver itself.
class SerializablePayload : public wxObject {
 public:
  // One element, attributes in the class's fixed order, ended by a line feed. Never empty.
  virtual wxString serialize(int eventId) const = 0;
  // False only when the text is not an XML document with an element; a missing or
  // malformed attribute reads as 0 or empty. The element's name is not checked.
  virtual bool deserialize(const wxString& xml) = 0;
};
