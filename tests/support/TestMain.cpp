// Every test runs with the framework initialised and an application object present, as
// the programs do, so that posted events have a queue to go to.
#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxInitializer initializer;
  if (!initializer.IsOk()) return 1;
  return RUN_ALL_TESTS();
}
