#pragma once
#include <wx/cmdline.h>

#include "StartupDispatcher.h"
#include "core/PlatformState.h"
#include "core/ProgramStart.h"
#include "core/SignalBridge.h"

// The framework's start-up callbacks of an application kind that can run the engine,
// handed to StartupDispatcher; Base is the console or the desktop application class.
template <class Base>
class ApplicationShell : public Base {
 public:
  // earlierProbe and refusal: see StartupDispatcher.
  explicit ApplicationShell(bool desktop, std::optional<ServiceProbe> earlierProbe = std::nullopt,
                            StartRefusal refusal = StartRefusal())
      : startup(desktop, std::move(earlierProbe), std::move(refusal)) {}

  bool OnInit() override {
    const bool engineRuns = Base::OnInit() && startup.dispatch(Base::argv[0]) && runEngine();
    ProgramStart::conclude();
    return engineRuns;
  }
  void OnInitCmdLine(wxCmdLineParser& parser) override { startup.declare(parser); }
  bool OnCmdLineParsed(wxCmdLineParser& parser) override {
    usage = parser.GetUsageString();
    return startup.parsed(parser);
  }
  bool OnCmdLineHelp(wxCmdLineParser& parser) override {
    return StartupDispatcher::printUsage(parser);
  }
  bool OnCmdLineError(wxCmdLineParser& parser) override {
    platformState.exitStatus = 2;
    return StartupDispatcher::printUsage(parser);
  }
  void CleanUp() override {
    SignalBridge::applicationEnding();
    Base::CleanUp();
  }

 protected:
  // No instance runs and no command was given: this process is to run its own engine. True
  // when it runs; the framework then enters its event loop.
  virtual bool runEngine() = 0;

  const CommandLine& commandLine() const { return startup.commandLine(); }
  // A start this process cannot go on with (StartupDispatcher::refuse). Always false.
  bool refuseStart(const wxString& reason) const { return startup.refuse(reason); }
  const wxString& usageText() const { return usage; }

 private:
  StartupDispatcher startup;
  wxString usage;
};
