#pragma once
// Ties every event id to what it carries, so that posting or reading the wrong kind of
// value is a compile error wherever the id is known at compile time.
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "EventIds.h"
#include "GroupEvent.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/ClearAutoUsePayload.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"
#include "payloads/EmptyPayload.h"
#include "payloads/GetPasswordPayload.h"
#include "payloads/GroupBindAckEvent.h"
#include "payloads/GroupUnbindAckEvent.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IPCRequestPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/LogItemEvent.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/LookupStateControlEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/PowerCyclePayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/QualifiedGroupPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/SetDebugLevelPayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleAutoUseGroupPayload.h"
#include "payloads/ToggleAutoUsePayload.h"
#include "payloads/ToggleWayspotPayload.h"
#include "payloads/UnbindAckEvent.h"

// Markers for ids that carry no payload object.
struct NoPayload {};
struct EventText {};    // the event's own string
struct EventNumber {};  // the event's extra long

template <int Id>
struct EventTraits;

#define RMXU_EVENT_TRAITS(number, name, carried) \
  template <>                                    \
  struct EventTraits<number> {                   \
    using Carried = carried;                     \
  };
RMXU_EVENTS(RMXU_EVENT_TRAITS)
#undef RMXU_EVENT_TRAITS
