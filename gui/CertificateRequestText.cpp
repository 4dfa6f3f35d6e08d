/*
 * Checks names for commas and reduces certificate text to its complete blocks, so that commas in
 * the text around them do no harm.
 */
#include "CertificateRequestText.h"

#include <wx/tokenzr.h>

namespace {

const wxString kBegin = "-----BEGIN CERTIFICATE-----";
const wxString kEnd = "-----END CERTIFICATE-----";

}  // namespace

bool certificateNameCanBeSent(const wxString& name) { return !name.Contains(","); }

std::optional<wxString> certificateTextToSend(const wxString& text) {
  wxString blocks;
  wxString block;
  bool inBlock = false;
  // The '\0' turns off wxSplit's escape character, a backslash by default.
  for (wxString line : wxSplit(text, '\n', '\0')) {
    line.Trim(true).Trim(false);
    // A second BEGIN before an END discards the unfinished block.
    if (line == kBegin) {
      inBlock = true;
      block.clear();
    }
    if (!inBlock) continue;
    block += line + "\n";
    if (line == kEnd) {
      blocks += block;
      inBlock = false;
    }
  }
  const wxString& chosen = blocks.empty() ? text : blocks;
  if (chosen.Contains(",")) return std::nullopt;
  return chosen;
}
