// Desktop tests run with a real desktop application object on an X display (ctest wraps
// them in xvfb-run). Without a display they report themselves skipped.
#include <cstdio>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "skipped: no X display for the desktop tests\n");
    return 77;
  }
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
