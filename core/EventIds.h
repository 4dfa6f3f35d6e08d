/*
 * Holds the one table from which the event ids and the code that depends on them are generated. A
 * user of RMXU_EVENTS passes the name of its own three-argument macro, which is then applied to
 * the rows one after another: the enum below takes name and number, EventTraits.h number and
 * carried kind, and the lookups in EventIds.cpp the spelling of both. The kind in a row settles
 * which posting and reading templates of EventBus.h compile for that id. No payload header is
 * needed here, since a kind is a mere token until a macro uses it as a type.
 */
#pragma once
// The thread-event ids. Their numbers cross the command socket as the "eventId" of a
// serialised payload, so they are part of the external interface: never renumber one.
//
// Each row: number, name, what the event carries. The carried kind is a payload class,
// NoPayload, EventText (the event's own string) or EventNumber (the event's extra long).

#define RMXU_EVENTS(X)                                                      \
  X(1, EVT_PORT_POWER_CONTROL, PortPowerControlPayload)                     \
  X(7, EVT_SET_DEBUG_LEVEL, SetDebugLevelPayload)                           \
  X(8, EVT_LOOKUP_STATUS_TEXT, EventText)                                   \
  X(10, EVT_AUTOFIND_OFF, NoPayload)                                        \
  X(12, EVT_HUB_FOUND, LookupStateChangePayload)                            \
  X(13, EVT_AUTO_REFRESH_TICK, NoPayload)                                   \
  X(14, EVT_CONNECTION_STATE, ConnectionEvent)                              \
  X(15, EVT_DEVICE_INFO, DeviceEvent)                                       \
  X(16, EVT_BIND_DEVICE, QualifiedAddressPayload)                           \
  X(17, EVT_UNBIND_DEVICE, QualifiedAddressPayload)                         \
  X(18, EVT_BIND_GROUP, QualifiedGroupPayload)                              \
  X(19, EVT_UNBIND_GROUP, QualifiedGroupPayload)                            \
  X(24, EVT_LOOKUP_CONTROL, LookupStateControlEvent)                        \
  X(25, EVT_KNOWN_HUB_ADD, HostPortPayload)                                 \
  X(26, EVT_KNOWN_HUB_REMOVE, HostPortPayload)                              \
  X(27, EVT_KNOWN_HUB_ADD_ID, StringPayload)                                \
  X(28, EVT_KNOWN_HUB_REMOVE_ID, StringPayload)                             \
  X(30, EVT_SET_DEVICE_NICKNAME, AddressConnIdStringPayload)                \
  X(31, EVT_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent)               \
  X(32, EVT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent)                    \
  X(33, EVT_APP_EXIT_REQUEST, AppExitRequestPayload)                        \
  X(35, EVT_CLOSE_CONNECTION, EventNumber)                                  \
  X(36, EVT_STOP_CONNECTIONS, NoPayload)                                    \
  X(37, EVT_CONNECTIONS_STOPPED, NoPayload)                                 \
  X(38, EVT_APP_EXIT_READY, NoPayload)                                      \
  X(39, EVT_STOP_DRIVER, NoPayload)                                         \
  X(40, EVT_SHOW_ABOUT, NoPayload)                                          \
  X(41, EVT_SHOW_MAIN_WINDOW, NoPayload)                                    \
  X(42, EVT_HIDE_MAIN_WINDOW, NoPayload)                                    \
  X(43, EVT_SERVER_CONFIG_CHANGED, ServerConfigChangedEvent)                \
  X(44, EVT_LOG_ITEM, LogItemEvent)                                         \
  X(45, EVT_LOG_VIEWER_REFRESH, NoPayload)                                  \
  X(46, EVT_SHOW_LATENCY_GRAPH, NoPayload)                                  \
  X(47, EVT_CLEAR_LOG, EmptyPayload)                                        \
  X(48, EVT_LOG_VIEWER_CLEAR, NoPayload)                                    \
  X(49, EVT_LOG_VIEWER_SCROLL_END, NoPayload)                               \
  X(50, EVT_DEVICE_BIND_ACK, BindAckEvent)                                  \
  X(51, EVT_DEVICE_UNBIND_ACK, UnbindAckEvent)                              \
  X(52, EVT_AUTOFIND_CHANGED, NoPayload)                                    \
  X(53, EVT_AUTOCONNECT_ALL_CHANGED, NoPayload)                             \
  X(54, EVT_TOGGLE_AUTO_USE, ToggleAutoUsePayload)                          \
  X(61, EVT_AUTOCONNECT_HUB, EventText)                                     \
  X(63, EVT_USE_DEVICE, QualifiedAddressPayload)                            \
  X(64, EVT_STOP_USING_DEVICE, QualifiedAddressPayload)                     \
  X(65, EVT_USE_GROUP, QualifiedGroupPayload)                               \
  X(66, EVT_STOP_USING_GROUP, QualifiedGroupPayload)                        \
  X(68, EVT_CLIENT_ID_CHANGED, EmptyPayload)                                \
  X(70, EVT_CLIENT_DRIVER_HOOK, NoPayload)                                  \
  X(78, EVT_DEVICE_BIND_DEFERRED, QualifiedAddressPayload)                  \
  X(79, EVT_IGNORE_DEVICE_REQUEST, IgnoreDevicePayload)                     \
  X(80, EVT_IGNORE_DEVICE, IgnoreDevicePayload)                             \
  X(85, EVT_SET_TRACE_MESSAGES, EventText)                                  \
  X(87, EVT_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload)          \
  X(88, EVT_DEVICE_PASSWORD, AddressConnIdStringPayload)                    \
  X(89, EVT_SAVE_DEVICE_PASSWORD, AddressConnIdStringPayload)               \
  X(90, EVT_GET_SSL_PASSWORD, GetPasswordPayload)                           \
  X(93, EVT_CLEAR_ALL_AUTOCONNECT, ClearAutoUsePayload)                     \
  X(96, EVT_POWER_CYCLE_DEVICE, QualifiedAddressPayload)                    \
  X(97, EVT_INSTALL_UNINSTALL_SERVICE, NoPayload)                           \
  X(98, EVT_IPC_REQUEST, IPCRequestPayload)                                 \
  X(99, EVT_LATENCY_STATISTIC, ConnectionLatencyStatisticPayload)           \
  X(103, EVT_TOGGLE_WAYSPOT, ToggleWayspotPayload)                          \
  X(104, EVT_KNOWN_HUBS_RELOAD, NoPayload)                                  \
  X(105, EVT_GROUP_INFO, GroupEvent)                                        \
  X(106, EVT_GROUP_BIND_ACK, GroupBindAckEvent)                             \
  X(107, EVT_GROUP_UNBIND_ACK, GroupUnbindAckEvent)                         \
  X(108, EVT_REFRESH_HUBS, EmptyPayload)                                    \
  X(110, EVT_HIDDEN_HUB_ADD, HostPortPayload)                               \
  X(111, EVT_HIDDEN_HUB_REMOVE, HostPortPayload)                            \
  X(112, EVT_TOGGLE_AUTO_USE_GROUP, ToggleAutoUseGroupPayload)              \
  X(113, EVT_AUTOCONNECT_GROUP, QualifiedGroupPayload)                      \
  X(114, EVT_DISCONNECT_ALL_GROUPS, NoPayload)                              \
  X(115, EVT_GROUP_BIND_DEFERRED, QualifiedGroupPayload)                    \
  X(116, EVT_SET_GROUP_NICKNAME, AddressConnIdStringPayload)                \
  X(117, EVT_RENAME_HUB, RenameServerPayload)                               \
  X(120, EVT_USE_ALL_HUB_ADDRESSES_CHANGED, NoPayload)                      \
  X(121, EVT_TOGGLE_ASSIGN_VIRTUAL_PORT, QualifiedAddressPayload)           \
  X(122, EVT_DEVICE_USB_PATH, AddressConnIdStringPayload)                   \
  X(123, EVT_CLEAR_CONNECTIONS, EmptyPayload)                               \
  X(124, EVT_AUTOFIND_IPV6_CHANGED, NoPayload)                              \
  X(125, EVT_POWER_CYCLE_V2, PowerCyclePayload)

// Unscoped and based on int, so an id converts by itself to the int that EventBindings::bind and
// wxThreadEvent take, and serves as the template argument in postEvent<EVT_CLEAR_LOG>. The way
// back from int needs a cast, which is why the two lookups below take a plain int: they must also
// accept numbers that come from data. The numbering has gaps (1 is followed by 7), so a number
// within the range, such as 2, is not thereby an event id.
enum EventId : int {
// Makes one enumerator of one row: X(47, EVT_CLEAR_LOG, EmptyPayload) becomes EVT_CLEAR_LOG = 47
// with a comma. The comma has to come from the macro, as the table puts nothing between its rows,
// and C++ accepts the one left over after the last row. The carried kind is taken but dropped.
#define RMXU_EVENT_ENUMERATOR(number, name, carried) name = number,
  // Each value is written out, so a row may be inserted or moved without changing an id. Were the
  // values left to the compiler, the second row, EVT_SET_DEBUG_LEVEL, would count on from 1 to 2
  // instead of being 7. The enum alone would accept two names for one number; the repeated case in
  // EventIds.cpp and the repeated EventTraits specialisation are what stop such a table from
  // compiling.
  RMXU_EVENTS(RMXU_EVENT_ENUMERATOR)
#undef RMXU_EVENT_ENUMERATOR
};

// The name of what an id carries ("QualifiedAddressPayload", "NoPayload", ...); nullptr for
// a number that is not an event id.
const char* eventCarriedName(int eventId);
// Gives the id's name as spelled in its row, so 47 gives "EVT_CLEAR_LOG". A number without a row,
// such as 2, gives nullptr, so test the result before making a string of it when the number comes
// from data. The text is a string literal, as is that of eventCarriedName: it lasts as long as the
// program and is not the caller's to free.
const char* eventName(int eventId);
