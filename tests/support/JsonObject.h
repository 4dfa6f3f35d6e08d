#pragma once
// The JSON form of the device listing read strictly: objects whose members are strings or
// objects, with nothing but white space around the outermost one, and no key twice in one
// object (a reader that keeps one value per key would lose an item).
#include <wx/string.h>

#include <optional>
#include <vector>

struct JsonObject {
  struct Member;
  // In the document's order.
  std::vector<Member> members;
};

struct JsonObject::Member {
  wxString key;
  // The text of a string member; nothing for an object member.
  std::optional<wxString> text;
  JsonObject object;
};

// Nothing when the text is not such an object.
std::optional<JsonObject> readJsonObject(const wxString& text);

// An object found in another, with the keys of the objects around it and its own, " > "
// between them.
struct NestedObject {
  wxString path;
  const JsonObject* object;
};

// Every object below the given one, in the document's order, each before those inside it.
std::vector<NestedObject> nestedObjects(const JsonObject& object);
