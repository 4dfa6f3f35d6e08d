#include "GUIApplication.h"

#include "engine/ProductInfo.h"
#include "engine/ResponseOutputter.h"

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) {
  roads.parsed(parser);
  return true;
}

bool GUIApplication::OnInit() {
  if (!wxApp::OnInit()) return false;
  if (!roads.noInstanceRuns(argv[0])) return false;
  ResponseOutputter(roads.commandLine().redirectPath)(
      wxString::Format("%s cannot be started: this build has no engine yet", kProductName));
  return false;
}
