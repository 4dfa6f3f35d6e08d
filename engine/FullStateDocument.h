#pragma once
// The full-state document: every connection, group and device of the engine's model as one
// XML text, for "GET FULL STATE", the support archive and the service front end's poll.
//
// Threads: the main thread (it consumes Application::clearConnections, which the main thread
// sets). Holds the records lock throughout and, under it, reads settings, asks the
// application for peer addresses and device USB paths: the engine's lock order.
#include <string>

class Application;
class ConnectionRecords;

// The printed document as UTF-8 (no declaration, four blanks per level, one line end at the
// end), written once into one buffer: with 32 hubs it is some 150 KB, asked for every second.
// Writes "clear_connections" once when the application asks for it and clears the request;
// stores the USB path it finds for a device this client uses in that device's record.
std::string buildFullState(ConnectionRecords& records, Application& application);
