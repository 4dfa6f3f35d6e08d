#pragma once
// What the "Assign Local Name" prompts of hubs, devices and groups start with: the stored
// local name first, else the name the item shows. Pure, so that the rules are tested as a
// table. Any thread.
#include <wx/string.h>

// The stored name, else the hub's server name.
wxString initialHubName(const wxString& stored, const wxString& serverName);
// The stored name, else the device's local name, else its product text.
wxString initialDeviceName(const wxString& stored, const wxString& localName,
                           const wxString& product);
// A group whose record carries a local name starts with the stored one (empty too); one
// without starts with the hub's nickname for it.
wxString initialGroupName(const wxString& stored, const wxString& localName,
                          const wxString& nickname);
