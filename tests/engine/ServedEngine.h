#pragma once
// A started engine (RunningEngine) with the command interpreter in front of it, asked the way
// the command socket's connection threads ask: on a helper thread, while the test thread runs
// the main thread's event loop.
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "CommandAnswers.h"
#include "RunningEngine.h"
#include "ipc/commands/CommandInterpreter.h"

class ServedEngine : public RunningEngine {
 protected:
  void startInterpreter() {
    interpreter =
        std::make_unique<CommandInterpreter>(*engine, CommandInterpreter::Variant::Headless, true);
  }
  void stopInterpreter() {
    interpreter->stop();
    deliverQueuedEvents();
    interpreter.reset();
  }

  // Ends the engine unflushed, as a killed one ends, and starts a new one on its settings
  // file: `seed` when given, else the file as the engine left it.
  void startAgain(const std::optional<wxString>& seed = std::nullopt) {
    stopInterpreter();
    engine.reset();
    if (seed) {
      startWith(*seed);
    } else {
      startOnTheSettingsFile();
    }
    startInterpreter();
  }

  // Delivers events until the answer is there; a stuck request is ended by the stop.
  wxString ask(const wxString& request) {
    auto answer = std::async(std::launch::async, [this, request] {
      return interpreter->processRequest(request, kSameUser).text();
    });
    const bool answered = deliverEventsUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 90);
    EXPECT_TRUE(answered) << request;
    if (!answered) interpreter->stop();
    return answer.get();
  }

  std::unique_ptr<CommandInterpreter> interpreter;
};
