#pragma once
#include <wx/string.h>

#include <cstdint>

// Makes outside text (a hub serial or name, a device serial) safe as one component of a
// settings key: "/" and ".." can no longer select another key or group, "," can no longer
// split a comma-separated settings request to the service, and a line break or other
// control character can no longer end the settings file's line and add an entry of the
// hub's choosing. Escapes exactly "%", "/", "\", ",", a leading ".", every character below
// 0x20 and a blank at either end (as "%" and two hexadecimal digits: %25, %2F, %5C, %2C, %2E,
// %0A, %20) and leaves every other character as it is, so keys written before from ordinary
// names stay the same.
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
