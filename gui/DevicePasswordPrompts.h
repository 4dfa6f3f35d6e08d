#pragma once
// The main window's prompts for device passwords (event 87), one open at a time. Thread events
// keep coming inside an open prompt's modal loop: a request for another device that comes
// meanwhile waits its turn, in the order of arrival, and when the open prompt closes (OK or
// Cancel) the next waiting one opens, until none waits. There is one entry per device and hub
// link: a request for a device whose prompt is open or waiting is logged and dropped, so a hub
// that answers one bind "password required" again and again stacks nothing. Each prompt's
// title names the device and its hub as the tree shows them, since prompts follow each other.
//
// An answer goes to the engine as events 89 (when the save box is ticked) and then 88. Cancel
// or an empty password sends nothing, which ends only that device's bind. A hub link that ends
// drops its waiting requests and closes its open prompt as Cancel: a password typed into it
// would go to no hub, or to another hub that later takes the link's id. A request that comes
// after its link's end was handled (the engine queued it as the hub's last answer came), or
// for a hub the tree does not show, opens no prompt: it is logged and dropped.
//
// Owned by the window's controller, which calls it on the main thread only.
#include <wx/string.h>

#include <cstdint>
#include <deque>
#include <optional>

class HubTree;
class wxWindow;

class DevicePasswordPrompts {
 public:
  // The prompts' parent (the main frame) and the tree that names devices and hubs outlive
  // this.
  DevicePasswordPrompts(wxWindow* parent, const HubTree& hubs);

  // Asks for the device's password now when no prompt is open, and then for every request
  // that came meanwhile; returns when the last of them has closed. While a prompt is open,
  // queues the request (or drops a repeat) and returns at once. A request for a link that
  // has ended, or that the tree does not show, is dropped.
  void request(std::uint32_t address, std::uint16_t connectionId);
  // The hub link is gone: its requests are dropped, the open one included.
  void linkEnded(std::uint16_t connectionId);
  // The program ends: the waiting requests are dropped; the open prompt is left to the exit,
  // which closes every open dialog.
  void dropWaiting() { waiting.clear(); }

 private:
  struct Device {
    std::uint32_t address = 0;
    std::uint16_t connectionId = 0;
    bool operator==(const Device& other) const {
      return address == other.address && connectionId == other.connectionId;
    }
  };

  // The tree shows the hub of that connection, and its link has not ended.
  bool linkLive(std::uint16_t connectionId) const;
  void ask(const Device& device);
  wxString titleOf(const Device& device) const;

  wxWindow* parent;
  const HubTree& hubs;
  std::deque<Device> waiting;
  // The device of the open prompt.
  std::optional<Device> asked;
  // Its link ended while it was open: whatever it yields is not sent.
  bool askedLinkEnded = false;
};
