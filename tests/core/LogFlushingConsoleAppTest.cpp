// The console application's event loop writes another thread's log record once it has handled
// the events it found queued, before it waits again: the framework's own loop goes back to
// waiting without its idle time, and the record waits for the next wake that brings no event.
#include <gtest/gtest.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/LogFlushingConsoleApp.h"

namespace {

// Notes on any thread whether the record arrived; the framework calls it on the main thread.
class ArrivalLog : public wxLog {
 public:
  std::atomic<bool> arrived{false};

 protected:
  void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override {
    if (message == "made on a worker") arrived = true;
  }
};

}  // namespace

TEST(LogFlushingConsoleApp, AWorkersRecordIsWrittenBeforeTheLoopWaitsAfterItsEvents) {
  wxAppConsole* const framework = wxAppConsole::GetInstance();
  LogFlushingConsoleApp application;
  wxAppConsole::SetInstance(&application);
  ArrivalLog log;
  wxLog* const previousLog = wxLog::SetActiveTarget(&log);

  // Made before the loop runs, so that no wake-up comes with it: the record waits for the main
  // thread, and the loop first finds a queued event.
  std::thread([] { wxLogMessage("made on a worker"); }).join();
  std::thread watcher;
  bool arrivedWhileWaiting = false;
  application.CallAfter([&] {
    // The loop waits once this returns; nothing wakes it until the watcher ends it.
    watcher = std::thread([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!log.arrived && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      arrivedWhileWaiting = log.arrived;
      application.CallAfter([&] { application.ExitMainLoop(); });
    });
  });
  application.MainLoop();
  watcher.join();

  wxLog::SetActiveTarget(previousLog);
  wxAppConsole::SetInstance(framework);
  EXPECT_TRUE(arrivedWhileWaiting);
}
