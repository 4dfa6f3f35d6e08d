// rmxumanager-headless: the engine without a user interface, and the command-line client
// of a running engine.
#include <cstdio>
#include <cstring>
#include <wx/init.h>

int main(int argc, char** argv) {
  wxInitializer initializer(argc, argv);
  if (!initializer.IsOk()) {
    std::fprintf(stderr, "rmxumanager-headless: cannot initialise\n");
    return 2;
  }
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("Usage: rmxumanager-headless [-c <config file>] [-t <command>] [command words]\n");
    return 0;
  }
  std::fprintf(stderr, "rmxumanager-headless: the engine is not part of this build yet\n");
  return 2;
}
