// Every payload class (and none, a text and a number) posted under every id to a handler
// that reads that id's payload the way the components do: only a matching class is read,
// and every other event is passed on untouched.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <type_traits>

#include "core/EventBindings.h"
#include "core/EventBus.h"
#include "tests/support/EventLoop.h"

namespace {

// Two counters rather than a flag, so that an event handled twice would show as well.
struct Outcome {
  int acted = 0;
  int passedOn = 0;
};

// Shared by the readers of all ids and emptied before each post. Looking up an id without a reader
// creates an entry with both counts at 0, which is what the test expects there.
std::map<int, Outcome> outcomes;

// A template because takePayload() needs the id at compile time, which is how it knows the class
// to expect.
template <int Id>
struct PayloadReader {
  void handle(wxThreadEvent& event) {
    if (auto payload = takePayload<Id>(event)) {
      ++outcomes[Id].acted;
      return;
    }
    ++outcomes[Id].passedOn;
  }
};

// One sample of every value that can sit in an event's payload slot.
using Poster = std::function<void(int)>;
// The name comes from the class's spelling in the macro below and is compared with the text of
// eventCarriedName(), so the two must be spelled alike.
template <class Payload>
std::pair<const char*, Poster> sample(const char* name) {
  return {name, [](int id) { postEventWithId(id, Payload{}); }};
}

// Built on the first call and then reused for every id; each poster creates a new event when it is
// called.
const std::vector<std::pair<const char*, Poster>>& samples() {
  static const std::vector<std::pair<const char*, Poster>> all = {
#define RMXU_SAMPLE(Class) sample<Class>(#Class)
      RMXU_SAMPLE(AddressConnIdStringPayload), RMXU_SAMPLE(AppExitRequestPayload),
      RMXU_SAMPLE(BindAckEvent), RMXU_SAMPLE(ClearAutoUsePayload),
      RMXU_SAMPLE(ConnectionEvent), RMXU_SAMPLE(ConnectionLatencyStatisticPayload),
      RMXU_SAMPLE(DeviceEvent), RMXU_SAMPLE(EmptyPayload), RMXU_SAMPLE(GetPasswordPayload),
      RMXU_SAMPLE(GroupBindAckEvent), RMXU_SAMPLE(GroupEvent), RMXU_SAMPLE(GroupUnbindAckEvent),
      RMXU_SAMPLE(HostPortPayload), RMXU_SAMPLE(IPCRequestPayload),
      RMXU_SAMPLE(IgnoreDevicePayload), RMXU_SAMPLE(LogItemEvent),
      RMXU_SAMPLE(LookupStateChangePayload), RMXU_SAMPLE(LookupStateControlEvent),
      RMXU_SAMPLE(MessageBoxEvent), RMXU_SAMPLE(PortPowerControlPayload),
      RMXU_SAMPLE(PowerCyclePayload), RMXU_SAMPLE(QualifiedAddressPayload),
      RMXU_SAMPLE(QualifiedGroupPayload), RMXU_SAMPLE(RenameServerPayload),
      RMXU_SAMPLE(RequestDevicePasswordPayload), RMXU_SAMPLE(ServerConfigChangedEvent),
      RMXU_SAMPLE(SetDebugLevelPayload), RMXU_SAMPLE(StringPayload),
      RMXU_SAMPLE(ToggleAutoUseGroupPayload), RMXU_SAMPLE(ToggleAutoUsePayload),
      RMXU_SAMPLE(ToggleWayspotPayload), RMXU_SAMPLE(UnbindAckEvent),
#undef RMXU_SAMPLE
      {"(none)", [](int id) { eventbus::queue(new wxThreadEvent(wxEVT_THREAD, id)); }},
      {"(text)",
       [](int id) {
         auto* event = new wxThreadEvent(wxEVT_THREAD, id);
         // The text sits in the event's own string field, and the number below in its extra long.
         // Neither is a payload object, so a reader must refuse both.
         event->SetString("text");
         eventbus::queue(event);
       }},
      {"(number)",
       [](int id) {
         auto* event = new wxThreadEvent(wxEVT_THREAD, id);
         event->SetExtraLong(-1);
         eventbus::queue(event);
       }},
  };
  return all;
}

}  // namespace

TEST(EventPayloadMatrix, OnlyTheNamedClassIsRead) {
  EventBindings bindings;
  // Readers for every id that carries a payload object; the others have nothing to read.
#define RMXU_BIND_READER(number, name, carried)                                  \
  static PayloadReader<number> reader##number;                                    \
  if constexpr (std::is_base_of_v<wxObject, carried>) {                           \
    bindings.bind(number, &PayloadReader<number>::handle, &reader##number);       \
  }
  // The list of events expands to one static reader for each id, and static storage keeps the
  // bound addresses good for as long as the bindings exist. The base class test leaves ids that
  // carry nothing, a text or a number without a handler.
  RMXU_EVENTS(RMXU_BIND_READER)
#undef RMXU_BIND_READER

  for (int id = 1; id <= 125; ++id) {
    // Null for an id that no event uses, such as 2. Then both expected counts are 0, whatever is
    // posted.
    const char* carried = eventCarriedName(id);
    for (const auto& [className, post] : samples()) {
      outcomes.clear();
      post(id);
      deliverQueuedEvents();
      const bool readable = carried && std::string(carried) == className;
      // Must pick the same ids as the base class test in the binding macro; otherwise the count
      // expected below would be wrong for ids without a reader.
      const bool hasReader = carried && std::string(carried) != "NoPayload" &&
                             std::string(carried) != "EventText" &&
                             std::string(carried) != "EventNumber";
      // For id 63, a QualifiedAddressPayload gives acted 1 and passedOn 0, while a DeviceEvent
      // gives 0 and 1.
      EXPECT_EQ(outcomes[id].acted, readable ? 1 : 0) << id << " with " << className;
      EXPECT_EQ(outcomes[id].passedOn, hasReader && !readable ? 1 : 0)
          << id << " with " << className;
    }
  }
}
