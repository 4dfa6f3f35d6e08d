#pragma once
// A command request split into its word and up to three arguments: comma-separated fields,
// each trimmed of ASCII white space. An empty field between two commas (or before a leading
// comma) counts; a trailing comma adds none; fields after the fourth are not looked at. The
// word is upper-cased so words match in any case; the arguments keep theirs. Pure.
#include <wx/string.h>

#include <cstddef>

class CommandTokens {
 public:
  static CommandTokens parse(const wxString& request);
  // Trimmed of ASCII white space on both sides.
  static wxString trimmed(const wxString& text);

  // The request after its `commas`-th comma, commas kept, trimmed; empty when it has fewer.
  // For the words whose last argument may hold commas (values, descriptions, XML).
  wxString restAfterComma(std::size_t commas) const;

  wxString request;  // the whole request, trimmed
  wxString word;
  wxString a1;
  wxString a2;
  wxString a3;
};
