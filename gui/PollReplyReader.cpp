/*
 * Compares each full-state reply with the one before it and tells the sink the differences. read()
 * parses the reply, walks the children of each "server" element, gathers their keys and printed
 * texts, and hands on the elements whose text the previous reply did not have. reportVanished then
 * walks the previous document for keys that are now missing. lastDocument and lastElementTexts are
 * replaced together at the end, so both describe the same reply.
 */
#include "PollReplyReader.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "FullStateRecords.h"
#include "ServiceStateSink.h"
#include "core/Utf8Text.h"

namespace {

using KeySet = std::unordered_set<std::string>;

std::string attributeText(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

std::string connectionKey(const tinyxml2::XMLElement& element) {
  return attributeText(element, "connectionId");
}

// For example, connectionId "3" and group "12" give "3-12"; a missing group counts as empty text
// and gives "3-".
std::string groupKey(const tinyxml2::XMLElement& element) {
  return attributeText(element, "connectionId") + "-" + attributeText(element, "group");
}

std::string deviceKey(const tinyxml2::XMLElement& element) {
  return attributeText(element, "connectionId") + "-" + attributeText(element, "address");
}

std::string printed(const tinyxml2::XMLElement& element) {
  tinyxml2::XMLPrinter printer;
  element.Accept(&printer);
  return printer.CStr();
}

bool named(const tinyxml2::XMLElement& element, const char* name) {
  return std::strcmp(element.Name(), name) == 0;
}

// Calls `visit` for every child element of every "server" element of the document's root.
void forEachRecordElement(const tinyxml2::XMLDocument& document,
                          const std::function<void(const tinyxml2::XMLElement&)>& visit) {
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root) return;
  for (const auto* server = root->FirstChildElement("server"); server;
       server = server->NextSiblingElement("server")) {
    for (const auto* child = server->FirstChildElement(); child; child = child->NextSiblingElement()) {
      visit(*child);
    }
  }
}

}  // namespace

PollReplyReader::PollReplyReader() = default;
PollReplyReader::~PollReplyReader() = default;

bool PollReplyReader::read(const wxString& reply, ServiceStateSink& sink) {
  auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  const std::optional<std::string> utf8 = utf8FromText(reply);
  // Returning here leaves both members untouched, so the next readable reply is compared with the
  // last readable one.
  if (!utf8 || document->Parse(utf8->data(), utf8->size()) != tinyxml2::XML_SUCCESS) return false;

  KeySet connections;
  KeySet groups;
  KeySet devices;
  KeySet elementTexts;
  // Whether an element changed is decided by its whole printed text, not its key. The lookup must
  // come before the move, which gives the text away. New texts go into elementTexts, so the
  // comparison stays with the previous reply throughout the walk.
  const auto changed = [&](const tinyxml2::XMLElement& element) {
    std::string text = printed(element);
    const bool isNew = lastElementTexts.count(text) == 0;
    elementTexts.insert(std::move(text));
    return isNew;
  };
  if (const tinyxml2::XMLElement* root = document->RootElement()) {
    for (const auto* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
      // Reported where it stands among the root's children, so the sink hears of the clearing
      // before the records of later servers.
      if (named(*child, "clear_connections")) sink.connectionsCleared();
      if (!named(*child, "server")) continue;
      for (const auto* item = child->FirstChildElement(); item; item = item->NextSiblingElement()) {
        if (named(*item, "connection")) {
          // The key is noted even when the element is unchanged; otherwise reportVanished would
          // take the connection for closed.
          connections.insert(connectionKey(*item));
          if (changed(*item)) sink.connectionChanged(connectionEventFromElement(*item));
        } else if (named(*item, "group")) {
          groups.insert(groupKey(*item));
          if (changed(*item)) sink.groupChanged(groupEventFromElement(*item));
        } else if (named(*item, "device")) {
          devices.insert(deviceKey(*item));
          if (changed(*item)) sink.deviceChanged(deviceEventFromElement(*item));
        }
      }
    }
  }
  // Must run before the move below: afterwards lastDocument would be this very reply and nothing
  // would seem to have vanished.
  reportVanished(connections, groups, devices, sink);
  lastDocument = std::move(document);
  lastElementTexts = std::move(elementTexts);
  return true;
}

void PollReplyReader::reportVanished(const KeySet& connections, const KeySet& groups,
                                     const KeySet& devices, ServiceStateSink& sink) const {
  // The first readable reply has no predecessor, so nothing can have vanished.
  if (!lastDocument) return;
  forEachRecordElement(*lastDocument, [&](const tinyxml2::XMLElement& item) {
    if (named(item, "connection") && connections.count(connectionKey(item)) == 0) {
      // The old element supplies the record's other fields; only the state is overwritten.
      ConnectionEvent record = connectionEventFromElement(item);
      record.state = CONN_STATE_CLOSED;
      sink.connectionChanged(record);
    } else if (named(item, "group") && groups.count(groupKey(item)) == 0) {
      GroupEvent record = groupEventFromElement(item);
      record.state = 0;
      sink.groupChanged(record);
    } else if (named(item, "device") && devices.count(deviceKey(item)) == 0) {
      DeviceEvent record = deviceEventFromElement(item);
      record.state = 0;
      sink.deviceChanged(record);
    }
  });
}
