// The support archive: where it goes, what the engine puts in it, and what is logged.
#include "LocalApplication.h"
#include "core/ProductVersion.h"
#include "core/SystemPlaces.h"
#include "core/SystemText.h"
#include "core/Utf8Text.h"

namespace {

// The directory of the archive: the documents directory, unless the platform gives
// nothing usable ("/" or the like, or a home whose name cannot be read, which is logged),
// then the temporary directory.
wxString supportArchiveDirectory() {
  wxString whyNot;
  const wxString documents = documentsFolder(whyNot).value_or(wxString());
  if (!whyNot.empty()) SupportArchive::log("No documents folder: " + whyNot, wxLOG_Warning);
  return documents.length() > 3 ? documents : temporaryFolder();
}

wxString environmentOr(const char* name, const wxString& fallback) {
  return shownEnvironmentText(name).value_or(fallback);
}

// The graphical session the desktop program runs in.
wxString desktopLines() {
  wxString session = "X Session: " + environmentOr("XDG_SESSION_TYPE", "Unknown");
  if (const auto backend = shownEnvironmentText("GDK_BACKEND")) session += ", GDK on " + *backend;
  const wxString desktop =
      environmentOr("XDG_CURRENT_DESKTOP", environmentOr("XDG_SESSION_DESKTOP", "Unknown"));
  return wxString::Format("\r\nWith wayland and x11 support.\r\n%s\r\nX Desktop: %s\r\n", session,
                          desktop);
}

}  // namespace

wxString LocalApplication::CreateSupportZip(const wxString& text) {
  const int skip = configReadIntValue("/General/SupportFileSkip", 14);
  if (skip != 14) SupportArchive::log(wxString::Format("SupportSkip: %08x", skip));
  const wxString directory = supportArchiveDirectory();
  const wxString path = directory + "/rmxumanager_support.bin";

  SupportArchive::EngineTexts texts;
  texts.log = showLog();
  texts.settingsPath = configPath;
  texts.readSettings = [this](wxString& whyNot) { return config->fileText(whyNot); };
  texts.versions = text;
  if (parts.variant == Parts::Variant::Headless) {
    texts.versions += wxString::Format(
        "\r\nCurrently running headless.\r\nHeadless Version: %s (Compiled: %s %s)\r\n",
        kProductVersion, __DATE__, __TIME__);
  } else {
    texts.versions += desktopLines();
    if (runningAsService) {
      texts.versions += wxString::Format(
          "\r\nCurrently installed as a service.\r\nService Version: %s (Compiled: %s %s)\r\n",
          kProductVersion, __DATE__, __TIME__);
    }
  }
  texts.deviceList = listDevices(true);
  const std::string fullState = getFullState();
  texts.fullState = textFromUtf8OrEmpty(fullState);

  SupportArchive archive(parts.supportCommands, parts.supportLimits,
                         static_cast<std::uint32_t>(skip));
  const wxString failure = archive.write(path, texts);
  if (!failure.empty()) {
    SupportArchive::log(failure, wxLOG_Error);
    return "ERROR: " + failure;
  }
  SupportArchive::log("Support file written to " + path);
  return directory;
}
