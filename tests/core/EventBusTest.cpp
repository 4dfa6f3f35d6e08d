// The event bus as the components rely on it: delivery order, passing on, typed values and
// the payload check that keeps a handler from reading a value of another class.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/PasswordRequest.h"
#include "tests/support/EventLoop.h"

namespace {

// A component with two handlers, each recording its turn and optionally passing on.
class Recorder {
 public:
  // The recorders share one log, so it shows the order between them and not just that each one
  // ran.
  Recorder(std::vector<int>& sharedLog, int ownTag, bool passesOn)
      : log(sharedLog), tag(ownTag), passOn(passesOn) {}
  void handle(wxThreadEvent& event) {
    log.push_back(tag);
    // Skip() lets the search go on to the handler bound before this one. Without it the event ends
    // here.
    if (passOn) event.Skip();
  }
  EventBindings bindings;

 private:
  std::vector<int>& log;
  int tag;
  bool passOn;
};

}  // namespace

TEST(EventBus, NewestBoundRunsFirstAndEndingStopsTheChain) {
  std::vector<int> log;
  Recorder older(log, 1, true);
  Recorder newer(log, 2, true);
  older.bindings.bind(EVT_REFRESH_HUBS, &Recorder::handle, &older);
  newer.bindings.bind(EVT_REFRESH_HUBS, &Recorder::handle, &newer);
  // Posting only queues the event; the handlers run inside deliverQueuedEvents(), on this thread.
  postEvent<EVT_REFRESH_HUBS>();
  deliverQueuedEvents();
  EXPECT_EQ(log, (std::vector<int>{2, 1}));

  log.clear();
  Recorder ender(log, 3, false);
  // Bound last, so it runs first. As it does not skip, neither 2 nor 1 is reached.
  ender.bindings.bind(EVT_REFRESH_HUBS, &Recorder::handle, &ender);
  postEvent<EVT_REFRESH_HUBS>();
  deliverQueuedEvents();
  EXPECT_EQ(log, (std::vector<int>{3}));

  log.clear();
  // With the newest handler gone, the two older ones get the event again in their former order.
  ender.bindings.unbindAll();
  postEvent<EVT_REFRESH_HUBS>();
  deliverQueuedEvents();
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

TEST(EventBus, EventsArriveInPostingOrderAcrossThreads) {
  std::vector<long> received;
  struct Sink {
    std::vector<long>* received;
    void handle(wxThreadEvent& event) { received->push_back(event.GetExtraLong()); }
    EventBindings bindings;
  } sink{&received, {}};
  sink.bindings.bind(EVT_CLOSE_CONNECTION, &Sink::handle, &sink);
  std::thread worker([] {
    for (long i = 0; i < 500; ++i) postEventNumber<EVT_CLOSE_CONNECTION>(i);
  });
  // Joining first makes sure that all 500 numbers are queued before the main thread posts its -1,
  // which must therefore arrive last.
  worker.join();
  postEventNumber<EVT_CLOSE_CONNECTION>(-1);
  deliverQueuedEvents();
  // 500 numbers from the worker and one from this thread. The assertion also guards the indexing
  // below.
  ASSERT_EQ(received.size(), 501u);
  for (long i = 0; i < 500; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], i);
  EXPECT_EQ(received.back(), -1);
}

TEST(EventBus, TextsAndPayloadCopiesTravelByValue) {
  wxString text;
  std::optional<QualifiedAddressPayload> payload;
  struct Sink {
    wxString* text;
    std::optional<QualifiedAddressPayload>* payload;
    void onText(wxThreadEvent& event) { *text = event.GetString(); }
    // takePayload() gives an empty optional when the event holds another class, so the check for a
    // value below also proves that the class matched.
    void onPayload(wxThreadEvent& event) { *payload = takePayload<EVT_USE_DEVICE>(event); }
    EventBindings bindings;
  } sink{&text, &payload, {}};
  sink.bindings.bind(EVT_AUTOCONNECT_HUB, &Sink::onText, &sink);
  sink.bindings.bind(EVT_USE_DEVICE, &Sink::onPayload, &sink);

  QualifiedAddressPayload sent;
  sent.address = 11;
  sent.connectionId = 1;
  postEvent<EVT_USE_DEVICE>(sent);
  sent.address = 99;  // the event holds its own copy
  postEventText<EVT_AUTOCONNECT_HUB>("Lab hub");
  deliverQueuedEvents();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->address, 11u);
  EXPECT_EQ(payload->connectionId, 1);
  EXPECT_EQ(text, "Lab hub");
}

TEST(EventBus, PasswordRequestWaitsForTheMainThreadsAnswer) {
  struct Answerer {
    void handle(wxThreadEvent& event) {
      if (auto request = takePayload<EVT_GET_SSL_PASSWORD>(event)) {
        prompt = request->prompt;
        answerPasswordRequest(*request, "s3cret");
      }
    }
    wxString prompt;
    EventBindings bindings;
  } answerer;
  answerer.bindings.bind(EVT_GET_SSL_PASSWORD, &Answerer::handle, &answerer);
  std::atomic<bool> finished{false};
  wxString answer;
  std::thread worker([&] {
    answer = requestPasswordFromMainThread("Key password");
    finished = true;
  });
  // The worker waits inside its request until this thread delivers the event and the handler
  // answers. Joining before this loop would stop the delivery that the worker is waiting for.
  EXPECT_TRUE(deliverEventsUntil([&] { return finished.load(); }));
  worker.join();
  // Read only after the join, as the answer is a plain string written by the worker.
  EXPECT_EQ(answer, "s3cret");
  EXPECT_EQ(answerer.prompt, "Key password");
}

TEST(EventBus, PasswordRequestFromTheMainThreadDoesNotWait) {
  // Waiting here would block the very thread that has to deliver the request, so the call gives up
  // at once with an empty answer.
  EXPECT_EQ(requestPasswordFromMainThread("Key password"), "");
}

// Nobody answers: the asker goes on after its limit, or at once when its connection closes,
// and an answer that comes later still lands safely.
TEST(EventBus, AnUnansweredPasswordRequestEndsEmpty) {
  struct Holder {
    void handle(wxThreadEvent& event) {
      // The copy outlives the event, so the request can still be answered after its asker has
      // gone.
      if (auto request = takePayload<EVT_GET_SSL_PASSWORD>(event)) held.push_back(*request);
    }
    std::vector<GetPasswordPayload> held;
    EventBindings bindings;
  } holder;
  holder.bindings.bind(EVT_GET_SSL_PASSWORD, &Holder::handle, &holder);
  std::atomic<bool> cancel{false};
  std::atomic<int> finished{0};
  // Starting from "unset" tells an empty answer apart from one that was never assigned.
  wxString timedOut = "unset";
  wxString cancelled = "unset";
  std::thread limited([&] {
    timedOut = requestPasswordFromMainThread("Key password", std::chrono::milliseconds(200));
    ++finished;
  });
  std::thread closing([&] {
    // The limit of an hour is far beyond the test's run, so only the cancel check can end this
    // request.
    cancelled = requestPasswordFromMainThread("Key password", std::chrono::hours(1), [&] { return cancel.load(); });
    ++finished;
  });
  // Both requests have been delivered but only the one with the 200 ms limit has ended; the other
  // must still be waiting before cancel is set.
  ASSERT_TRUE(deliverEventsUntil([&] { return holder.held.size() == 2 && finished == 1; }));
  cancel = true;
  EXPECT_TRUE(deliverEventsUntil([&] { return finished == 2; }));
  limited.join();
  closing.join();
  EXPECT_EQ(timedOut, "");
  EXPECT_EQ(cancelled, "");
  // Both askers have returned by now, so these answers reach requests that nobody waits for.
  for (const GetPasswordPayload& late : holder.held) answerPasswordRequest(late, "too late");
}

TEST(EventBus, EveryIdHasItsName) {
  int named = 0;
  // The range runs past both ends of the ids in use, so the lookups are also tried with a negative
  // id and with ids that are too large.
  for (int id = -1; id <= 130; ++id) {
    const bool known = eventName(id) != nullptr;
    EXPECT_EQ(known, eventCarriedName(id) != nullptr) << id;
    named += known ? 1 : 0;
  }
  EXPECT_STREQ(eventName(63), "EVT_USE_DEVICE");
  EXPECT_STREQ(eventCarriedName(63), "QualifiedAddressPayload");
  EXPECT_EQ(eventName(2), nullptr);
  EXPECT_EQ(eventName(126), nullptr);
  // The number of ids that have a name; it has to change along with the list of events.
  EXPECT_EQ(named, 81);
}
