#pragma once
// The baseline of the relay's throughput: the same messages the hub link carries for a bulk
// OUT then IN (33-byte hub header, data one way and the bare header the other), over TLS 1.3
// on 127.0.0.1 between two threads of this process, with nothing else in between. Any thread.
#include <chrono>
#include <cstddef>

// Payload bytes per second both ways together, in MB/s: `inFlight` OUT messages of `chunk`
// bytes sent before their acknowledgements are read, then as many IN requests, until `length`
// is over. Zero when the connection failed.
double tlsLoopbackThroughput(std::size_t chunk, std::size_t inFlight,
                             std::chrono::milliseconds length);
