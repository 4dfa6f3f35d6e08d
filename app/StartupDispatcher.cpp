/*
 * Decides, before any engine exists, whether this process goes on to start one. parsed() has to
 * succeed first, as it stores the command line that dispatch() and refuse() work from. dispatch()
 * then takes the first case that fits: control command, exit signal, silent instance, no instance,
 * headless instance, desktop instance. True sends the caller on to its own engine; false means
 * that nothing is left to start.
 */
#include "StartupDispatcher.h"

#include <cstdio>

#include "CommandLineClient.h"
#include "core/LocalEncoding.h"
#include "core/PlatformState.h"
#include "core/SignalBridge.h"
#include "engine/ProductInfo.h"
#include "ipc/IpcClient.h"

bool StartupDispatcher::parsed(const wxCmdLineParser& parser) {
  wxString whyNot;
  const std::optional<CommandLine> read = CommandLine::from(parser, desktop, whyNot);
  if (!read) {
    // As an argument that cannot be read: standard error, status 2, nothing done.
    ResponseOutputter(wxString()).failure("ERROR: " + whyNot);
    platformState.exitStatus = 2;
    return false;
  }
  // Stored only after the whole command line was read, so a failed parse leaves the members as
  // they were.
  line = *read;
  maxLogSizeKiB = static_cast<std::int32_t>(line.logSizeKiB);
  verbosity = line.verbosity;
  return true;
}

bool StartupDispatcher::printUsage(wxCmdLineParser& parser) {
  const std::string usage = toLocalEncoding(parser.GetUsageString());
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return false;
}

wxString StartupDispatcher::runningHeadlessText(const wxString& programPath) {
  return wxString::Format(
      "%s is currently running headless, run:\n\n%s HELP\n\non the command line for help.",
      kProductName, programPath);
}

wxString StartupDispatcher::silentInstanceText() {
  return wxString::Format("%s is running but does not answer; try again later.", kProductName);
}

bool StartupDispatcher::dispatch(const wxString& programPath) const {
  const ResponseOutputter print(line.redirectPath);
  if (!line.controlCommand.empty()) {
    platformState.exitStatus = runControlCommand(line.controlCommand, print);
    return false;
  }
  // The probe gives up at once on a signal that came earlier; one that came before there was
  // an application to ask (during the program's own probe) is seen here too.
  const ServiceProbe probe = earlierProbe ? *earlierProbe : ServiceProbe::ask();
  // Has to come before the outcome is looked at: a probe given up on a signal is neither silent
  // nor Answered, so the test for Answered below would return true and an engine would start.
  if (SignalBridge::signalled() != 0) return StartRefusal::interrupted(line.redirectPath);
  if (probe.instanceSilent()) return refuse(silentInstanceText());
  if (probe.outcome != IpcOutcome::Answered) return true;
  if (probe.answersTrue()) {
    print(runningHeadlessText(programPath));
    return false;
  }
  if (line.startMinimized) return false;
  wxString answer;
  wxString ignored;
  const IpcOutcome shown = sendIpcRequest("SHOW", answer, ignored);
  if (shown == IpcOutcome::GivenUp) return StartRefusal::interrupted(line.redirectPath);
  // Only an answer that begins with ERROR is shown; a window that came up needs no text.
  if (shown == IpcOutcome::Answered && answer.StartsWith("ERROR")) print(answer);
  return false;
}
