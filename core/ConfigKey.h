#pragma once
#include <wx/string.h>

#include <cstdint>

// Makes outside text (a hub serial or name, a device serial) safe as one component of a
// settings key: "/" and ".." can no longer select another key or group, and "," can no
// longer split a comma-separated settings request to the service. Escapes exactly "%",
// "/", "\", "," and a leading "." (as %25, %2F, %5C, %2C, %2E) and leaves every other
// character as it is, so keys written before from ordinary names stay the same.
wxString escapeKeyComponent(const wxString& component);

// The keys of the local names a user gives hubs, devices and groups. The hub link reads
// them and the engine writes them through these same builders, so both agree byte for byte.
// "/Hubs/<hub serial>"
wxString hubLocalNameKey(const wxString& hubSerial);
// "/Device/<vendor>.<product>.<device serial, or the decimal address without one>"
wxString deviceLocalNameKey(std::uint16_t idVendor, std::uint16_t idProduct,
                            const wxString& deviceSerial, std::uint32_t address);
// "/Group/<hub serial>.<group>"
wxString groupLocalNameKey(const wxString& hubSerial, unsigned group);
