#pragma once
// The front end's poll thread: once a period it asks the service for its whole state
// ("GET FULL STATE") and hands the changes to the sink (PollReplyReader).
//
// - A service that cannot be reached, answers "FAILED" (it is stopping), or sends a state
//   longer than kServiceStateMaximum (16 MiB; other answers are held to 1 MiB) asks the
//   sink to end the front end, once per poll, until the poll is stopped.
// - A poll without a whole answer in time (a busy or stuck service, the service's own "did
//   not answer in time") changes nothing; it is logged once per outage and the next poll
//   follows.
// - A reply that is not XML goes to the sink as its message, and the poll ends.
//
// The thread shares with its owner only what the poll state holds (the stop flag and its
// wake-up), co-owned by both, so that a thread still waiting for a stuck service when its
// owner goes is left to end on its own, touching nothing of the owner's.
//
// start and stop on one thread (the main thread); the sink is called on the poll thread.
#include <chrono>
#include <memory>

class ServiceStateSink;

class ServicePoller {
 public:
  ServicePoller(std::shared_ptr<ServiceStateSink> sink, std::chrono::milliseconds period,
                std::chrono::milliseconds requestLimit);
  // Stops, waiting as stop(kDefaultStopWait) does.
  ~ServicePoller();
  ServicePoller(const ServicePoller&) = delete;
  ServicePoller& operator=(const ServicePoller&) = delete;

  // False when the thread cannot be created.
  bool start();
  // Asks the thread to end (a sleep ends at once; nothing more reaches the sink) and waits at
  // most `wait` for it; a thread still inside a request then is left to end by itself.
  void stop(std::chrono::milliseconds wait);

  static constexpr std::chrono::milliseconds kDefaultStopWait{2000};

 private:
  struct PollState;
  std::shared_ptr<PollState> state;
  bool running = false;
};
