// "EVT" requests: only what the desktop front end forwards, each with its own class.
#include <gtest/gtest.h>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "core/ForwardedEvent.h"
#include "tests/support/EventLoop.h"

// Checks the decoding of events that arrive as XML text: which pairs of element and event id are
// accepted, and that an accepted event keeps its values up to a bound handler. The round trip goes
// from serialize through decodeForwardedEvent and postForwardedEvent into the queue, and
// deliverQueuedEvents then runs the handler. The last test uses no XML and holds the id-to-class
// table against the one of the event bus.
TEST(ForwardedEvent, AcceptsExactlyTheFrontEndsRequests) {
  struct Case {
    const char* xml;
    int eventId;  // 0: refused
  };
  const Case cases[] = {
      {"<QualifiedAddressPayload eventId=\"63\" address=\"11\" connectionId=\"1\"/>", 63},
      {"<QualifiedAddressPayload eventId=\"64\" address=\"7\" connectionId=\"2\"/>", 64},
      {"<QualifiedAddressPayload eventId=\"17\" address=\"7\" connectionId=\"2\"/>", 17},
      {"<QualifiedGroupPayload eventId=\"19\" group=\"1\" connectionId=\"2\"/>", 19},
      {"<AddressConnIdStringPayload eventId=\"89\" address=\"1\" connectionId=\"1\" string=\"p,w\"/>", 89},
      {"<PowerCyclePayload eventId=\"125\" address=\"1\" connectionId=\"1\" powerCycleType=\"2\"/>", 125},
      {"<HostPortPayload eventId=\"111\" host=\"h\" port=\"1\"/>", 111},
      {"<RenameServerPayload eventId=\"117\"/>", 117},
      {"<ToggleAutoUsePayload eventId=\"54\"/>", 54},
      {"<ToggleAutoUseGroupPayload eventId=\"112\"/>", 112},
      {"<IgnoreDevicePayload eventId=\"79\"/>", 79},
      {"<EmptyPayload eventId=\"108\"/>", 108},
      {"<EmptyPayload eventId=\"42\"/>", 42},
      {"<EmptyPayload eventId=\"10\"/>", 10},
      {"<EmptyPayload eventId=\"70\"/>", 70},
      // The exit chain, straight-to-hub requests and wrong pairings are refused.
      {"<EmptyPayload eventId=\"36\"/>", 0},
      {"<EmptyPayload eventId=\"38\"/>", 0},
      {"<QualifiedAddressPayload eventId=\"16\" address=\"1\" connectionId=\"1\"/>", 0},
      {"<QualifiedGroupPayload eventId=\"18\" group=\"1\" connectionId=\"1\"/>", 0},
      {"<IgnoreDevicePayload eventId=\"80\"/>", 0},
      {"<EmptyPayload eventId=\"15\"/>", 0},
      {"<QualifiedGroupPayload eventId=\"63\" group=\"1\" connectionId=\"1\"/>", 0},
      {"<StringPayload eventId=\"27\" string=\"x\"/>", 0},
      {"<QualifiedAddressPayload eventId=\"0\" address=\"1\"/>", 0},
      {"<QualifiedAddressPayload address=\"1\"/>", 0},
      {"<Unknown eventId=\"63\"/>", 0},
      {"not xml", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeForwardedEvent(c.xml);
    // A refused row must give no value at all, not a value with id 0; the row whose XML says
    // eventId 0 shows that 0 is refused too.
    EXPECT_EQ(decoded.has_value(), c.eventId != 0) << c.xml;
    if (decoded) {
      EXPECT_EQ(decoded->eventId, c.eventId) << c.xml;
    }
  }
}

TEST(ForwardedEvent, PostsTheDecodedPayloadUnderItsId) {
  struct Sink {
    void handle(wxThreadEvent& event) { received = takePayload<EVT_SET_DEVICE_NICKNAME>(event); }
    // Stays empty until the handler runs, so an event that never came differs from one with
    // default values.
    std::optional<AddressConnIdStringPayload> received;
    EventBindings bindings;
  } sink;
  sink.bindings.bind(EVT_SET_DEVICE_NICKNAME, &Sink::handle, &sink);
  AddressConnIdStringPayload nickname;
  // The largest 32-bit unsigned value, which a signed 32-bit number could not hold.
  nickname.address = 4294967295u;
  nickname.connectionId = 3;
  // The literal is split because a hex escape takes in the hex digits that follow, and the c would
  // join \xBC. The quotes, ampersand and angle brackets need escaping in XML.
  nickname.string = wxString::FromUTF8("Dr\xC3\xBC" "cker, \"2nd\" & <b>");
  const auto decoded = decodeForwardedEvent(nickname.serialize(EVT_SET_DEVICE_NICKNAME));
  ASSERT_TRUE(decoded.has_value());
  postForwardedEvent(*decoded);
  // The posted event waits in the queue, so the sink is filled only by this delivery.
  deliverQueuedEvents();
  ASSERT_TRUE(sink.received.has_value());
  EXPECT_EQ(sink.received->address, 4294967295u);
  EXPECT_EQ(sink.received->connectionId, 3);
  EXPECT_EQ(sink.received->string, nickname.string);
}

TEST(ForwardedEvent, ClassTableMatchesTheBusTable) {
  for (int id = 1; id <= 125; ++id) {
    const char* forwarded = forwardedPayloadClass(id);
    // Null means the id is not forwarded, so there is no class to compare.
    if (!forwarded) continue;
    const std::string carried = eventCarriedName(id);
    // Ids without a value of their own travel as an EmptyPayload element.
    EXPECT_TRUE(carried == forwarded || (carried == "NoPayload" && std::string(forwarded) == "EmptyPayload"))
        << id;
  }
}
