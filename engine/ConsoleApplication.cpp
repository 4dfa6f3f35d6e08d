#include "ConsoleApplication.h"

#include "ResponseOutputter.h"
#include "engine/ProductInfo.h"

bool ConsoleApplication::OnCmdLineParsed(wxCmdLineParser& parser) {
  roads.parsed(parser);
  return true;
}

bool ConsoleApplication::OnInit() {
  if (!wxAppConsole::OnInit()) return false;
  if (!roads.noInstanceRuns(argv[0])) return false;
  ResponseOutputter(roads.commandLine().redirectPath)(
      wxString::Format("%s cannot be started: this build has no engine yet", kProductName));
  return false;
}
