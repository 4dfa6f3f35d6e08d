#pragma once
// The attributes of the full-state document's elements, one element per model record, with
// the names, order and value forms that the service front end and the support archive read.
// Each printer writes the attributes of an element its caller has just opened on `printer`.
//
// Threads: any; the caller keeps the record stable (the records lock) while a printer runs.
#include <tinyxml2.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"

void printConnectionAttributes(const ConnectionEvent& snapshot, tinyxml2::XMLPrinter& printer);
void printGroupAttributes(const GroupEvent& snapshot, tinyxml2::XMLPrinter& printer);
void printDeviceAttributes(const DeviceEvent& snapshot, tinyxml2::XMLPrinter& printer);

// Standard Base64 with padding: 24 characters for 16 bytes, 8 for 4.
std::string base64Of16(const std::array<std::uint8_t, 16>& bytes);
std::string base64Of4(const std::array<std::uint8_t, 4>& bytes);

// "%Y-%m-%dT%H:%M:%S" in the process's local time zone as it stands at the call; empty when
// the time cannot be represented.
std::string connectedTimeText(std::time_t seconds);
