#pragma once
#include <atomic>

class ClientDriver;

// The engine's client-driver slot: empty until the first use of a device creates the
// driver on the main thread; connection threads read it each time they need the driver.
using ClientDriverSlot = std::atomic<ClientDriver*>;
