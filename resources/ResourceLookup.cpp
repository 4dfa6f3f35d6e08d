/*
 * Finds a built-in file by its exact name with a linear search; an unknown name gives an empty
 * string, just as an empty file does.
 */
#include <cstring>

#include "core/Resources.h"
#include "resources/EmbeddedFile.h"

wxString GetResource(const wxString& name) {
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedFiles[i];
    if (name != file.name) continue;
    const char* bytes = reinterpret_cast<const char*>(file.bytes);
    const bool isText = name == "language.txt" || name == "license.txt";
    // ISO 8859-1 turns each byte into one character, so binary content keeps its length and
    // values.
    return isText ? wxString::FromUTF8(bytes, file.size)
                  : wxString(bytes, wxConvISO8859_1, file.size);
  }
  return wxString();
}
