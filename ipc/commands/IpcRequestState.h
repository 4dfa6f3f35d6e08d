#pragma once
// The rendezvous of one command request between its connection thread and the main thread.
//
// A request is queued, then either taken by the main thread and answered, or abandoned by
// the connection thread when the main thread did not take it in time (the main thread then
// drops it unrun). The interpreter's stop answers a queued or taken request "FAILED"; an
// answered one keeps its answer. Any thread may call any member; the relay and the queued
// event share it, so whichever lets go last frees it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include "ListenFor.h"
#include "ipc/IpcAnswer.h"

class IpcRequestState {
 public:
  struct Outcome {
    bool taken = false;  // false: abandoned, the main thread did not take it in time
    IpcAnswer answer;
    std::shared_ptr<ListenFor> waiter;  // set when the answer waits for a hub acknowledgement
  };

  // Main thread: claims the request for running; false when it was abandoned or answered.
  bool take();
  // The final answer; ignored when the request already has one or was abandoned.
  void answer(IpcAnswer text, std::shared_ptr<ListenFor> waiter = nullptr);
  // Connection thread, once per request: waits at most `takeLimit` for the main thread to
  // take the request, then, once taken, for its answer without a limit (the main thread
  // answers it in the same handler run, or the stop does). The answer is moved out.
  Outcome await(std::chrono::milliseconds takeLimit);

 private:
  enum class Stage { Queued, Taken, Answered, Abandoned };

  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::Queued;
  IpcAnswer answerText;
  std::shared_ptr<ListenFor> answerWaiter;
};
