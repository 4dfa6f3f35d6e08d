#pragma once
// The elements of the full-state document, one per model record, with the attribute names,
// order and value forms that the service front end and the support archive read. Each
// builder makes a new element of `document`, not yet linked into its tree.
//
// Threads: any; the caller keeps the record stable (the records lock) while a builder runs.
#include <tinyxml2.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <ctime>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"

tinyxml2::XMLElement* connectionElement(const ConnectionEvent& snapshot,
                                        tinyxml2::XMLDocument& document);
tinyxml2::XMLElement* groupElement(const GroupEvent& snapshot, tinyxml2::XMLDocument& document);
tinyxml2::XMLElement* deviceElement(const DeviceEvent& snapshot, tinyxml2::XMLDocument& document);

// Standard Base64 with padding: 24 characters for 16 bytes, 8 for 4.
wxString base64Of16(const std::array<std::uint8_t, 16>& bytes);
wxString base64Of4(const std::array<std::uint8_t, 4>& bytes);

// "%Y-%m-%dT%H:%M:%S" in the process's local time zone as it stands at the call; empty when
// the time cannot be represented.
wxString connectedTimeText(std::time_t seconds);
