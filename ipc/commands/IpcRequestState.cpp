/*
 * Keeps the stage of one request under a single mutex, so that a take and a timeout can never both
 * win.
 */
#include "IpcRequestState.h"

bool IpcRequestState::take() {
  std::lock_guard<std::mutex> lock(mutex);
  if (stage != Stage::Queued) return false;
  stage = Stage::Taken;
  changed.notify_all();
  return true;
}

void IpcRequestState::answer(IpcAnswer text, std::shared_ptr<ListenFor> waiter) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stage == Stage::Answered || stage == Stage::Abandoned) return;
    stage = Stage::Answered;
    answerText = std::move(text);
    answerWaiter = std::move(waiter);
  }
  changed.notify_all();
}

IpcRequestState::Outcome IpcRequestState::await(std::chrono::milliseconds takeLimit) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!changed.wait_for(lock, takeLimit, [this] { return stage != Stage::Queued; })) {
    // The wait returns with the mutex held, so a later take finds Abandoned and returns false.
    stage = Stage::Abandoned;
    return Outcome{};
  }
  // Returns at once when the answer came without a take.
  changed.wait(lock, [this] { return stage == Stage::Answered; });
  return Outcome{true, std::move(answerText), answerWaiter};
}
