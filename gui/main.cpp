// rmxumanager: the desktop program.
#include <cstdio>
#include <cstring>
#include <wx/init.h>

int main(int argc, char** argv) {
  wxInitializer initializer(argc, argv);
  if (!initializer.IsOk()) {
    std::fprintf(stderr, "rmxumanager: cannot initialise\n");
    return 2;
  }
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("Usage: rmxumanager [-c <config file>] [-t <command>] [command words]\n");
    return 0;
  }
  std::fprintf(stderr, "rmxumanager: the desktop window is not part of this build yet\n");
  return 2;
}
