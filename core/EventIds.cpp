/*
 * Looks up an event's name or carried kind by its number, in switches generated from the
 * RMXU_EVENTS rows, so a new row needs no edit here.
 */
#include "EventIds.h"

const char* eventCarriedName(int eventId) {
  switch (eventId) {
#define RMXU_EVENT_CARRIED(number, name, carried) \
  case number:                                    \
    return #carried;
    RMXU_EVENTS(RMXU_EVENT_CARRIED)
#undef RMXU_EVENT_CARRIED
    default:
      return nullptr;
  }
}

const char* eventName(int eventId) {
  switch (eventId) {
#define RMXU_EVENT_NAME(number, name, carried) \
  case number:                                 \
    return #name;
    RMXU_EVENTS(RMXU_EVENT_NAME)
#undef RMXU_EVENT_NAME
    default:
      return nullptr;
  }
}
