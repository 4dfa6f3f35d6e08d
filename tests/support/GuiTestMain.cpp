// Desktop tests run with a real desktop application object on an X display (ctest wraps
// them in xvfb-run, through tests/support/on_virtual_display.sh). Without a display they report
// themselves skipped.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "skipped: no X display for the desktop tests\n");
    return 77;
  }
  // Records go to the test's output: the framework's own target would show them in a box
  // that waits for a person, as the programs' own targets never do.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
