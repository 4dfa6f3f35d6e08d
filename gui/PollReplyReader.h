#pragma once
// Turns each full-state document of the service into the model events a local engine would
// have posted: an element that is new or changed since the previous document is handed on,
// and one that vanished is handed on once more as closed (a connection, state 5) or gone (a
// group or device, state 0). Connections are known by their "connectionId" text, groups by
// it and "group", devices by it and "address", all as the raw attribute texts.
//
// Elements are compared as the XML printer writes them after parsing, on both sides, so that
// a value the parser normalises (a carriage return reads back as a line feed) still matches
// the same value a second later.
//
// Owned and used by one thread at a time (the poll thread).
#include <tinyxml2.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <unordered_set>

class ServiceStateSink;

class PollReplyReader {
 public:
  PollReplyReader();
  ~PollReplyReader();
  PollReplyReader(const PollReplyReader&) = delete;
  PollReplyReader& operator=(const PollReplyReader&) = delete;

  // False, handing nothing on and keeping the previous document, when the reply does not
  // parse as XML (an empty reply included). A document without a root element is a state
  // without hubs.
  bool read(const wxString& reply, ServiceStateSink& sink);

 private:
  void reportVanished(const std::unordered_set<std::string>& connections,
                      const std::unordered_set<std::string>& groups,
                      const std::unordered_set<std::string>& devices, ServiceStateSink& sink) const;

  std::unique_ptr<tinyxml2::XMLDocument> lastDocument;
  std::unordered_set<std::string> lastElementTexts;
};
