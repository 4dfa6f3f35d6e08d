#pragma once
// The locks of the hub link and of hub discovery, in the one order in which they may nest.
// A lock may be taken while holding only those listed above it.
//
//   1. ConnectionManager::mutex        (the connection map; held while a caller uses one
//                                       connection through withConnection)
//   2. Connection::stateMutex          (hub data, state, error codes, snapshots)
//   3. Connection::loginMutex
//   4. Connection::txMutex, Connection::serialMutex
//                                      (txMutex: the hand-off of queued messages to the link
//                                       thread, which takes it alone, to collect them once a
//                                       turn and before each wait)
//   5. TCPTransport::txLock, then TCPTransport::rxLock
//   6. Transport::peerMutex            (peer address and certificate text)
//   7. HiddenHubService::mutex, LookupService::stateMutex
//   8. the settings store's mutex, the process-wide certificate mutex
//   9. HubBacklog::mutex               (what of a hub's messages waits for the main thread)
//  10. BacklogTotals::mutex            (the same for all hubs together)
//  11. HubBacklogs' registry           (taken alone, to find a hub's backlog)
//
// Rules that keep it true:
// - No lock of a connection is held while it asks its owner (the engine or the manager)
//   anything: the hidden-hub question, the duplicate-serial check and the settings reads of
//   a snapshot run with none held. Through withConnection the manager's mutex comes first,
//   so what a caller reads there (id, hub version, maximum message size) is lock-free.
// - No lock at all is held while waiting for a person (the key password), posting and
//   waiting for the main thread, or joining a thread.
// - The transport's locks guard the stream, never a conversation: the close notification
//   takes them with a bounded wait.
