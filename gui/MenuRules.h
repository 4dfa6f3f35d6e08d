#pragma once
// How the hub, group and device context menus look for one item, and the hub's web address:
// pure functions of the facts the window reads from the tree and the settings, so that the
// rules are tested as tables without a display. Labels are language keys; the window
// translates them. Any thread.
#include <wx/string.h>

#include <cstdint>

// A group on a hub whose firmware is above 4.2.0 can have its power cycled.
bool firmwareCyclesGroupPower(std::uint8_t major, std::uint8_t minor, std::uint8_t revision);

struct GroupMenuFacts {
  std::uint8_t state = 0;  // 0 not available, 1 free, 2 in use
  bool usedByThisClient = false;
  bool groupRuleOn = false;  // "/AutoConnect/<hub>.<group>" is "1"
  bool hubRuleOn = false;    // "/AutoShare/<hub>" is "1"
  bool allRuleOn = false;    // "/AutoShare/All" is "1"
  bool hubCyclesPower = false;  // the hub is in the tree with firmware above 4.2.0
};
struct GroupMenuLook {
  // Empty: the use item keeps the label it has (a group neither free nor in use).
  wxString useLabel;
  bool useEnabled = false;
  wxString autoConnectLabel;  // always enabled
  bool powerCycleEnabled = false;
};
GroupMenuLook groupMenuLook(const GroupMenuFacts& facts);

struct DeviceMenuFacts {
  std::uint8_t groupState = 0;
  bool groupUsedByThisClient = false;
  std::uint8_t deviceState = 0;
  std::int32_t virtualPort = 0;
  std::int32_t driverVersion = -1;      // -1 without a client driver
  bool assignItemWanted = false;        // "/General/AssignDeviceMenuItem"
  bool hasAssignedPort = false;         // the device has an entry in the assigned ports
};
struct DeviceMenuLook {
  wxString useLabel;
  bool useEnabled = true;
  // The virtual-port item is in the menu; its label and state matter only then.
  bool offerVirtualPort = false;
  wxString virtualPortLabel;
  bool virtualPortEnabled = false;
};
DeviceMenuLook deviceMenuLook(const DeviceMenuFacts& facts);

// The hub's web interface for its address: "https://<address>/", an IPv6 address in brackets
// with "%" escaped as "%25"; with `stripScopeId` an IPv6 scope is cut off together with the
// closing "/".
wxString hubWebAddress(const wxString& address, bool stripScopeId);
