#pragma once
// The local USB path of a device this client uses: found through the client driver the first
// time a reader needs it and then kept in the device's stored record, so later readers (the
// full-state document, the device report) find it there.
//
// Threads: the main thread, with the records lock held (the driver's locks come after it).
#include <cstdint>

class Application;
class ConnectionRecords;
class DeviceEvent;

// When `stored` (a device of the connection's record) is in use by this client and has no
// path yet, asks the client driver for one and stores it in that record. Nothing happens for
// any other device or without a driver.
void fillUsbPathOfBoundDevice(ConnectionRecords& records, Application& application,
                              std::uint16_t connectionId, const DeviceEvent& stored);
