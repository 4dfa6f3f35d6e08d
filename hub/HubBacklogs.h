#pragma once
// The backlog of each hub the client links to, found by the hub's address, and the totals of
// them all. A hub keeps its backlog while a link to it or anything it posted lives, so a hub
// that drops its link and links again finds what its earlier link left waiting.
//
// Any thread; its lock is taken alone.
#include <wx/string.h>

#include <cstdint>
#include <memory>

class BacklogTotals;
class HubBacklog;

class HubBacklogs {
 public:
  static std::shared_ptr<HubBacklog> forHub(const wxString& host, std::int32_t port);
  static BacklogTotals& totals();
};
