#include "ProgramEntry.h"

#include <openssl/ssl.h>
#include <syslog.h>
#include <wx/log.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "BestOutput.h"
#include "LocalEncoding.h"
#include "PlatformState.h"
#include "ProgramStart.h"
#include "SignalBridge.h"
#include "SystemText.h"
#include "TextHelpers.h"

namespace {

bool headlessAsserts = false;

void assertHandler(const wxString& file, int line, const wxString& function,
                   const wxString& condition, const wxString& message) {
  const wxString text = wxString::Format("assert:%s,%d,%s,%s,%s", file, line, function, condition, message);
  if (headlessAsserts) {
    syslog(LOG_ERR, "%s", toLocalEncoding(text).c_str());
    std::fprintf(stderr, "%s\n", toLocalEncoding(text).c_str());
    return;
  }
  wxLogger(wxLOG_Message, "Main", 0, "assertHandler", wxLOG_COMPONENT).Log("%s", text);
  if (verbosity != 0) std::fprintf(stderr, "%s\n", toLocalEncoding(text).c_str());
}

// The arguments in the wide form the framework takes, or nothing, after saying why, when
// one cannot be read. Left to wxWidgets, the C locale would turn every byte past ASCII into
// a character of its own, and an argument it cannot read would be dropped with no more
// than a warning: either way a command other than the one typed would run. The program's
// own path is no argument: it is only ever shown (the usage, the hint to a running
// service), so the folder the program lies in never keeps it from running.
std::optional<std::vector<std::wstring>> argumentsAsText(int argc, char** argv) {
  std::vector<std::wstring> texts;
  if (argc > 0) texts.push_back(shownTextFromSystem(argv[0]).ToStdWstring());
  for (int i = 1; i < argc; ++i) {
    const std::optional<wxString> text = textFromSystem(argv[i]);
    if (!text) {
      const wxString reason =
          "ERROR: " + notTextReason(wxString::Format("argument %d", i), argv[i]);
      std::fprintf(stderr, "%s\n", toLocalEncoding(reason).c_str());
      return std::nullopt;
    }
    texts.push_back(text->ToStdWstring());
  }
  return texts;
}

}  // namespace

void useUtcForLocalTimes() {
  setenv("TZ", "", 1);
  tzset();
}

bool isConsoleInvocation(int argc, char** argv) {
  static const char* const kConsoleWords[] = {"-s", "-d", "--drivers", "-i", "--install-service",
                                              "-w", "-u", "--uninstall-service", "-t",
                                              "--control", "-n"};
  for (int i = 1; i < argc; ++i) {
    for (const char* word : kConsoleWords) {
      if (std::strcmp(argv[i], word) == 0) return true;
    }
  }
  return false;
}

unsigned long verbosityFromArguments(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "-v", 2) != 0) return 0;
  return toUnsignedAutoBase(argv[1] + 2);
}

int runProgram(int argc, char** argv, const ProgramVariant& variant) {
  // Texts reach the terminal in the user's encoding; numbers keep "." as the payloads
  // and settings expect, so only the character type follows the environment.
  std::setlocale(LC_CTYPE, "");

  if (argc > 1 && std::strcmp(argv[1], "--debug") == 0) {
    headlessAsserts = variant.headless;
    wxSetAssertHandler(assertHandler);
    std::printf("Debug enabled.\n");
    std::fflush(stdout);
    // The program name stays first, so usage texts still name the program.
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    argv[--argc] = nullptr;
  } else {
    wxSetAssertHandler(nullptr);
  }
  std::optional<std::vector<std::wstring>> arguments = argumentsAsText(argc, argv);
  if (!arguments) return 2;

  const SignalBridge signals;
  wxHandleFatalExceptions(true);
  useUtcForLocalTimes();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  detectPlatform();

  if (variant.headless) {
    consoleMode = true;
    serviceRunning = false;
  } else {
    consoleMode = isConsoleInvocation(argc, argv);
    serviceRunning = argc < 2 && variant.serviceAnswersTrue && variant.serviceAnswersTrue();
  }
  verbosity = static_cast<std::uint32_t>(verbosityFromArguments(argc, argv));

  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  delete wxMessageOutput::Set(new BestOutput);

  wxApp::SetInitializerFunction(variant.createApplication);
  std::vector<wxChar*> wideArguments;
  for (std::wstring& argument : *arguments) wideArguments.push_back(argument.data());
  wideArguments.push_back(nullptr);
  const int frameworkStatus = wxEntry(argc, wideArguments.data());
  // The framework ended the program before its start could conclude (no display to open, or
  // an exception out of the start) and has said why; no step of the start kept a status, and
  // a script or a service unit must not read the end as a success.
  if (!ProgramStart::concluded() && frameworkStatus != 0 && platformState.exitStatus == 0) {
    platformState.exitStatus = 1;
  }
  return platformState.exitStatus;
}

int runHeadlessProgram(int argc, char** argv, wxAppInitializerFunction createApplication) {
  ProgramVariant variant;
  variant.headless = true;
  variant.createApplication = createApplication;
  return runProgram(argc, argv, variant);
}
