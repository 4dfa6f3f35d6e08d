// Which bulk requests a hub link lets out while another device waits for a control or
// interrupt answer, step by step on a clock of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "hub/HubMessage.h"
#include "hub/LinkFairShare.h"

namespace {

using std::chrono::milliseconds;
using Clock = LinkFairShare::Clock;
// Two requests of this size may be out together while another device waits, and a third is held,
// which is how the cases below reach the budget without naming it.
constexpr std::uint32_t k64KiB = 64 * 1024;

// An IN request has only the 13 bytes of fields as its body, while an OUT request also has room
// for its data: 64 KiB out makes a body of 65549 bytes. Both write the size into the length field
// at offset 9, so the same budget can be tested in either direction. The data bytes themselves are
// not filled in, as no case looks at them.
MessageBuffer bulk(std::uint32_t address, std::uint32_t tag, bool in, std::uint32_t size = k64KiB) {
  MessageBuffer request = allocateMessage(MSG_BULK_INT_REQUEST, address, 13 + (in ? 0 : size));
  request[kHubHeaderSize] = in ? 0x81 : 0x02;
  le::put32(request.get() + kHubHeaderSize + 5, 3);
  le::put32(request.get() + kHubHeaderSize + 9, size);
  le::put32(request.get() + hubheader::kRequestTag, tag);
  return request;
}

// This has the same message type as bulk(), so the type alone cannot tell the two apart. They
// differ in the endpoint, the value at offset 5 and the length, here 8 bytes.
MessageBuffer interrupt(std::uint32_t address, std::uint32_t tag) {
  MessageBuffer request = allocateMessage(MSG_BULK_INT_REQUEST, address, 13);
  request[kHubHeaderSize] = 0x83;
  le::put32(request.get() + kHubHeaderSize + 5, 1);
  le::put32(request.get() + kHubHeaderSize + 9, 8);
  le::put32(request.get() + hubheader::kRequestTag, tag);
  return request;
}

// Only the tag is written, since an answer must carry the same address and tag to close this
// request.
MessageBuffer control(std::uint32_t address, std::uint32_t tag) {
  MessageBuffer request = allocateMessage(MSG_CTRL_REQUEST, address, 8);
  le::put32(request.get() + hubheader::kRequestTag, tag);
  return request;
}

// The type must suit the request being answered: MSG_CTRL_ACK for control(), MSG_BULK_INT_ACK for
// bulk().
MessageBuffer answer(std::uint8_t type, std::uint32_t address, std::uint32_t tag) {
  MessageBuffer message = allocateMessage(type, address, 12);
  le::put32(message.get() + hubheader::kRequestTag, tag);
  return message;
}

// This names an endpoint and sets no tag, so it cannot point at one particular request as an
// answer does.
MessageBuffer unlink(std::uint32_t address, std::uint8_t endpoint) {
  MessageBuffer message = allocateMessage(MSG_UNLINK_REQUEST, address, 4);
  message[kHubHeaderSize] = endpoint;
  return message;
}

// The message is held as a callable because the braced lists below copy their steps. Each run of a
// step builds a fresh buffer.
struct Step {
  milliseconds at;
  enum { Leave, Arrive, Ask } what;
  std::function<MessageBuffer()> message;
  bool mayLeave = true;  // for Ask
};

// The unlink cases set the linger to 0, so that an ask 1 ms after the unlink shows the effect of
// the unlink alone.
struct Case {
  const char* name;
  std::vector<Step> steps;
  milliseconds linger{20};
};

Step leave(milliseconds at, std::function<MessageBuffer()> message) {
  return {at, Step::Leave, std::move(message)};
}
Step arrive(milliseconds at, std::function<MessageBuffer()> message) {
  return {at, Step::Arrive, std::move(message)};
}
// An ask does not send the request, so it adds no bytes to what is out. A refusal still matters
// later, because the held request's wait is counted from it.
Step ask(milliseconds at, std::function<MessageBuffer()> message, bool mayLeave) {
  return {at, Step::Ask, std::move(message), mayLeave};
}

const milliseconds t0{0};

TEST(LinkFairShare, DecidesStepByStep) {
  const auto control6 = [] { return control(6, 100); };
  // In the case of the waiting limit, device 5 is first refused at 5 ms. The answer at 10 ms frees
  // 128 KiB, but device 7 takes as much at once, so the budget stays full. At 24 ms the request
  // has waited 19 ms and is still held; at 25 ms it has waited 20 ms and leaves. Device 7's
  // request is then only 15 ms old, so its age is not what lets the other go.
  const Case cases[] = {
      {"nobody else waits: bulk beyond the budget leaves",
       {leave(t0, [] { return bulk(5, 1, true); }), leave(t0, [] { return bulk(5, 2, true); }),
        ask(t0, [] { return bulk(5, 3, true); }, true)}},
      {"another device's control request is open: the budget's worth leaves, no more",
       {leave(t0, control6), ask(t0, [] { return bulk(5, 1, true); }, true),
        leave(t0, [] { return bulk(5, 1, true); }), leave(t0, [] { return bulk(5, 2, true); }),
        ask(t0, [] { return bulk(5, 3, true); }, false)}},
      {"the device's own control request holds nothing",
       {leave(t0, [] { return control(5, 100); }), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), ask(t0, [] { return bulk(5, 3, true); }, true)}},
      {"an open interrupt request counts as waiting work",
       {leave(t0, [] { return interrupt(6, 100); }), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), ask(t0, [] { return bulk(5, 3, true); }, false)}},
      {"OUT data counts as IN lengths do",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, false); }),
        leave(t0, [] { return bulk(5, 2, false); }), ask(t0, [] { return bulk(5, 3, false); }, false)}},
      {"one request above the budget leaves when no bulk is out",
       {leave(t0, control6), ask(t0, [] { return bulk(5, 1, true, 1024 * 1024); }, true)}},
      {"the answer lets held requests go once the linger is over",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), arrive(milliseconds(1), [] { return answer(MSG_CTRL_ACK, 6, 100); }),
        ask(milliseconds(2), [] { return bulk(5, 3, true); }, false),
        ask(milliseconds(1 + 20), [] { return bulk(5, 3, true); }, true)}},
      {"a bulk answer frees its bytes",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), arrive(milliseconds(1), [] { return answer(MSG_BULK_INT_ACK, 5, 1); }),
        ask(milliseconds(1), [] { return bulk(5, 3, true); }, true)}},
      {"a held request leaves once it has waited its limit",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, true, 2 * k64KiB); }),
        ask(milliseconds(5), [] { return bulk(5, 3, true); }, false),
        arrive(milliseconds(10), [] { return answer(MSG_BULK_INT_ACK, 5, 1); }),
        leave(milliseconds(10), [] { return bulk(7, 4, true, 2 * k64KiB); }),
        ask(milliseconds(24), [] { return bulk(5, 3, true); }, false),
        ask(milliseconds(25), [] { return bulk(5, 3, true); }, true)}},
      {"bulk requests out longer than the limit no longer count",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), ask(milliseconds(20), [] { return bulk(7, 3, true); }, true)}},
      {"an unlink of the control pipe ends the wait",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), leave(milliseconds(1), [] { return unlink(6, 0x80); }),
        ask(milliseconds(2), [] { return bulk(5, 3, true); }, true)},
       milliseconds(0)},
      {"an unlink of another endpoint does not",
       {leave(t0, control6), leave(t0, [] { return bulk(5, 1, true); }),
        leave(t0, [] { return bulk(5, 2, true); }), leave(milliseconds(1), [] { return unlink(6, 0x81); }),
        ask(milliseconds(2), [] { return bulk(5, 3, true); }, false)},
       milliseconds(0)},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Each case gets its own share, so nothing out or held carries over. The first limit, 20 ms,
    // bounds both how long a request is held and how long a bulk request out is counted.
    LinkFairShare share(LinkFairShare::Limits{milliseconds(20), testCase.linger});
    const Clock::time_point start = Clock::now();
    for (const Step& step : testCase.steps) {
      // The buffer is freed at the end of the step, so the share must not keep the pointer.
      const MessageBuffer message = step.message();
      // Time is passed in rather than slept through, so exact edges such as 24 and 25 ms do not
      // depend on the machine's speed.
      const Clock::time_point now = start + step.at;
      switch (step.what) {
        case Step::Leave:
          // A failure here ends the whole test, as later steps rely on this request being out.
          ASSERT_TRUE(share.mayLeave(message.get(), now));
          share.leaving(message.get(), now);
          break;
        case Step::Arrive:
          share.arrived(message.get(), now);
          break;
        case Step::Ask:
          EXPECT_EQ(share.mayLeave(message.get(), now), step.mayLeave) << "at " << step.at.count() << " ms";
          break;
      }
    }
  }
}

TEST(LinkFairShare, NamesWhenAHeldRequestMayGoOnItsOwn) {
  LinkFairShare share(LinkFairShare::Limits{milliseconds(20), milliseconds(20)});
  const Clock::time_point start = Clock::now();
  // With nothing held there is no release to name.
  EXPECT_FALSE(share.nextRelease().has_value());
  share.leaving(control(6, 100).get(), start);
  share.leaving(bulk(5, 1, true).get(), start);
  share.leaving(bulk(5, 2, true).get(), start);
  const MessageBuffer held = bulk(5, 3, true);
  // The refusal is what makes the request known as held, so nextRelease() has a time only after
  // this call.
  EXPECT_FALSE(share.mayLeave(held.get(), start + milliseconds(5)));
  ASSERT_TRUE(share.nextRelease().has_value());
  // The bulk requests out since the start stop counting first.
  EXPECT_EQ(*share.nextRelease(), start + milliseconds(20));
  // Once the held request has left, no release time may remain, though the control request is
  // still unanswered.
  share.leaving(held.get(), start + milliseconds(25));
  EXPECT_FALSE(share.nextRelease().has_value());
}

}  // namespace
