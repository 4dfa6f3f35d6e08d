// The service's full-state documents as the front end's poll reads them: which records are
// handed on, in which order, and how each attribute converts. Documents are written by the
// service's own element writers and printer, then edited where a case needs text that the
// service would not write. No display, no socket.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "engine/FullStateElements.h"
#include "gui/PollReplyReader.h"
#include "tests/support/RecordingStateSink.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Builds hubs as plain records, prints them to XML with stateOf and gives the text to a
// PollReplyReader, whose output a recording sink collects. The reader compares each reply with the
// one before, so the calls within a case depend on their order. The fixture's read returns what
// one reply added, as short lines from summary, and leaves the sink empty for the next. Single
// attributes go through itemsOf, which takes a new reader each time so that no earlier state plays
// a part.
ConnectionEvent hub(std::uint16_t id, const char* name) {
  ConnectionEvent record;
  record.connectionId = id;
  record.serverName = name;
  record.serverSerial = wxString(name) + "-SERIAL";
  record.state = CONN_STATE_ACTIVE;
  record.secure = true;
  record.port = 18574;
  // The instant 2024-05-06T07:08:09 in UTC, which the conversion case further down reads from its
  // text.
  record.connectedTime = 1714979289;
  record.uuid.fill(0xA5);
  return record;
}

GroupEvent groupOf(std::uint16_t id, std::uint8_t number) {
  GroupEvent record;
  record.connectionId = id;
  record.group = number;
  record.state = 1;
  record.portmask = 3;
  record.connectionUUID.fill(7);
  return record;
}

DeviceEvent deviceOf(std::uint16_t id, std::uint32_t address, const char* product) {
  DeviceEvent record;
  record.connectionId = id;
  record.address = address;
  record.product = product;
  record.group = 1;
  record.state = 1;
  record.speed = 3;
  return record;
}

// ip and autoUse stand beside the records because stateOf writes them itself, after the service's
// attribute writers. One autoUse serves all groups of the hub. Both pointers are not owned, so
// they must point to text that outlives the hub, such as literals.
struct Hub {
  ConnectionEvent connection;
  std::vector<GroupEvent> groups;
  std::vector<DeviceEvent> devices;
  const char* ip = "127.0.0.1";
  const char* autoUse = "not-set";
};

// The document as the service prints it.
std::string stateOf(const std::vector<Hub>& hubs, bool clear = false) {
  // Without a file the printer collects the text in memory; true asks for compact output without
  // line breaks or indentation.
  tinyxml2::XMLPrinter printer(nullptr, true);
  printer.OpenElement("state");
  if (clear) {
    printer.OpenElement("clear_connections");
    printer.CloseElement();
  }
  for (const Hub& one : hubs) {
    printer.OpenElement("server");
    printer.OpenElement("connection");
    printConnectionAttributes(one.connection, printer);
    // An attribute can be pushed only while its element's start tag is still open, so this comes
    // before CloseElement and before any child.
    printer.PushAttribute("ip", one.ip);
    printer.CloseElement();
    for (const GroupEvent& group : one.groups) {
      printer.OpenElement("group");
      printGroupAttributes(group, printer);
      printer.PushAttribute("autoUse", one.autoUse);
      printer.CloseElement();
    }
    for (const DeviceEvent& device : one.devices) {
      printer.OpenElement("device");
      printDeviceAttributes(device, printer);
      printer.CloseElement();
    }
    printer.CloseElement();
  }
  printer.CloseElement();
  // The return type copies the text into a string before the printer, which owns the buffer, is
  // destroyed.
  return printer.CStr();
}

// Yields four records: a connection, a group and two devices. Two demo hubs share the group number
// and device addresses, so only the connection id tells their records apart.
Hub demoHub(std::uint16_t id, const char* name) {
  Hub one;
  one.connection = hub(id, name);
  one.groups = {groupOf(id, 1)};
  one.devices = {deviceOf(id, 1001, "Keyboard"), deviceOf(id, 1002, "Mouse")};
  return one;
}

// "14:1" for a connection, "105:1-1" for a group, "15:1-1001" for a device, with ":s<state>".
std::vector<std::string> summary(const std::vector<RecordingStateSink::Item>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    switch (item.id) {
      case 14:
        lines.push_back("14:" + std::to_string(item.connection.connectionId) + ":s" +
                        std::to_string(item.connection.state));
        break;
      case 105:
        lines.push_back("105:" + std::to_string(item.group.connectionId) + "-" +
                        std::to_string(item.group.group) + ":s" + std::to_string(item.group.state));
        break;
      case 15:
        lines.push_back("15:" + std::to_string(item.device.connectionId) + "-" +
                        std::to_string(item.device.address) + ":s" + std::to_string(item.device.state));
        break;
      default:
        // Events without a record appear as the bare id, for example "123" for clear_connections.
        lines.push_back(std::to_string(item.id));
    }
  }
  return lines;
}

class PollReplies : public testing::Test {
 protected:
  std::vector<std::string> read(const std::string& reply) {
    // A failed expectation here is reported with the reply, but the case goes on and still returns
    // what was recorded.
    EXPECT_TRUE(reader.read(wxString::FromUTF8(reply), sink)) << reply;
    return summary(sink.take());
  }
  // The records of a document with one element replaced by `element`.
  std::vector<RecordingStateSink::Item> itemsOf(const std::string& element) {
    PollReplyReader fresh;
    EXPECT_TRUE(fresh.read(wxString::FromUTF8("<state><server>" + element + "</server></state>"), sink));
    return sink.take();
  }

  // Members are built in order and destroyed in reverse, so the zone is set before the reader
  // exists and restored only after it is gone.
  const ScopedEnv utc{"TZ", "UTC"};
  PollReplyReader reader;
  RecordingStateSink sink;
};

using Lines = std::vector<std::string>;

TEST_F(PollReplies, TheFirstReplyHandsOnEveryRecordInDocumentOrder) {
  EXPECT_EQ(read(stateOf({demoHub(1, "A"), demoHub(2, "B")})),
            (Lines{"14:1:s1", "105:1-1:s1", "15:1-1001:s1", "15:1-1002:s1", "14:2:s1", "105:2-1:s1",
                   "15:2-1001:s1", "15:2-1002:s1"}));
}

TEST_F(PollReplies, AnUnchangedStateHandsOnNothing) {
  const std::string reply = stateOf({demoHub(1, "A"), demoHub(2, "B")});
  read(reply);
  EXPECT_EQ(read(reply), Lines{});
  EXPECT_EQ(read(reply), Lines{});
}

TEST_F(PollReplies, ClearConnectionsIsHandedOnEveryTime) {
  // The first result is dropped, since it also holds the hub's four records. The next replies give
  // "123" alone: the element does not make the reader forget the hub, or its records would be
  // handed on again.
  read(stateOf({demoHub(1, "A")}, true));
  EXPECT_EQ(read(stateOf({demoHub(1, "A")}, true)), Lines{"123"});
  EXPECT_EQ(read(stateOf({demoHub(1, "A")}, true)), Lines{"123"});
  EXPECT_EQ(read(stateOf({demoHub(1, "A")})), Lines{});
}

TEST_F(PollReplies, OnlyTheChangedRecordIsHandedOnAgain) {
  Hub one = demoHub(1, "A");
  read(stateOf({one}));
  struct Change {
    const char* what;
    void (*apply)(Hub&);
    Lines expected;
  };
  const Change changes[] = {
      {"a group's autoUse", [](Hub& h) { h.autoUse = "group"; }, {"105:1-1:s1"}},
      {"a connection's ip", [](Hub& h) { h.ip = "10.0.0.9"; }, {"14:1:s1"}},
      {"a device's state", [](Hub& h) { h.devices[1].state = 2; }, {"15:1-1002:s2"}},
      {"a hub's name", [](Hub& h) { h.connection.localName = "Desk"; }, {"14:1:s1"}},
  };
  for (const Change& change : changes) {
    // The changes add up in the same hub, so each reply differs from the previous one by exactly
    // one value.
    change.apply(one);
    EXPECT_EQ(read(stateOf({one})), change.expected) << change.what;
  }
}

TEST_F(PollReplies, AVanishedHubIsHandedOnOnceAsClosedWithItsOldValues) {
  read(stateOf({demoHub(1, "A"), demoHub(2, "B")}));
  // A closed connection gets state 5, its group and devices state 0. Hub 1 is unchanged and adds
  // no line.
  EXPECT_EQ(read(stateOf({demoHub(1, "A")})), (Lines{"14:2:s5", "105:2-1:s0", "15:2-1001:s0", "15:2-1002:s0"}));
  EXPECT_EQ(read(stateOf({demoHub(1, "A")})), Lines{});
  // The old values come along.
  read(stateOf({demoHub(1, "A"), demoHub(2, "B")}));
  // Calls the reader directly because the summary lines carry no names, ports or products.
  reader.read(wxString::FromUTF8(stateOf({demoHub(1, "A")})), sink);
  const auto items = sink.take();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].connection.serverName, "B");
  EXPECT_EQ(items[0].connection.port, 18574);
  EXPECT_EQ(items[3].device.product, "Mouse");
}

TEST_F(PollReplies, ADocumentWithoutARootIsAStateWithoutHubs) {
  read(stateOf({demoHub(1, "A")}));
  // A lone comment parses without error, so unlike broken XML it counts as a state, and the known
  // records are closed. The second time there is nothing left to close.
  EXPECT_EQ(read("<!-- nothing -->"), (Lines{"14:1:s5", "105:1-1:s0", "15:1-1001:s0", "15:1-1002:s0"}));
  EXPECT_EQ(read("<!-- nothing -->"), Lines{});
}

TEST_F(PollReplies, KeysAreTheRawAttributeTexts) {
  read("<state><server><connection connectionId=\"1\"/><device connectionId=\"1\" address=\"7\"/></server></state>");
  // "01" reads as connection 1, but it is another key: the old one vanished.
  EXPECT_EQ(read("<state><server><connection connectionId=\"01\"/><device connectionId=\"01\" address=\"7\"/></server></state>"),
            (Lines{"14:1:s0", "15:1-7:s0", "14:1:s5", "15:1-7:s0"}));
}

TEST_F(PollReplies, AReplyThatIsNotXmlHandsOnNothingAndKeepsThePreviousState) {
  const std::string reply = stateOf({demoHub(1, "A")});
  read(reply);
  for (const char* broken : {"", "<state><server>", "0", "FAILED and more", "<a></b>"}) {
    EXPECT_FALSE(reader.read(wxString::FromUTF8(broken), sink)) << "[" << broken << "]";
  }
  EXPECT_EQ(summary(sink.take()), Lines{});
  // Had a broken reply replaced the stored state, the same four records would now count as new and
  // be handed on again.
  EXPECT_EQ(read(reply), Lines{});
}

TEST_F(PollReplies, AValueWithACarriageReturnIsHandedOnOnce) {
  Hub one = demoHub(1, "A");
  one.devices[0].nickname = "two\rlines";
  one.connection.localName = "desk\r\nhub";
  const std::string reply = stateOf({one});
  ASSERT_NE(reply.find('\r'), std::string::npos) << "the service writes the carriage return as it is";
  // tinyxml2 normalizes line ends as it parses, so the parsed value is not the printed text. The
  // second read shows that this difference is not taken for a change.
  EXPECT_EQ(read(reply).size(), 4u);
  EXPECT_EQ(read(reply), Lines{});
}

TEST_F(PollReplies, ElementsOtherThanTheModelsAreIgnored) {
  // The root's name does not matter. Here clear_connections follows the hub, so its event comes
  // second.
  EXPECT_EQ(read("<other><server><connection connectionId=\"3\"/><note/></server><extra/>"
                 "<clear_connections/></other>"),
            (Lines{"14:3:s0", "123"}));
}

TEST_F(PollReplies, AttributesConvertAsA32BitServiceWroteThem) {
  const auto device = [&](const std::string& attributes) {
    const auto items = itemsOf("<device " + attributes + "/>");
    // front() on an empty vector is undefined, so a record that was not handed on is replaced by a
    // default one.
    return items.empty() ? DeviceEvent() : items.front().device;
  };
  const auto connection = [&](const std::string& attributes) {
    const auto items = itemsOf("<connection " + attributes + "/>");
    return items.empty() ? ConnectionEvent() : items.front().connection;
  };
  const auto group = [&](const std::string& attributes) {
    const auto items = itemsOf("<group " + attributes + "/>");
    return items.empty() ? GroupEvent() : items.front().group;
  };
  // Unsigned: strtoul on 32 bits.
  EXPECT_EQ(device("address=\"4294967295\"").address, 4294967295u);
  // One past the 32-bit maximum stays at the maximum instead of wrapping to 0, while "-1" below
  // wraps to it.
  EXPECT_EQ(device("address=\"4294967296\"").address, 4294967295u);
  EXPECT_EQ(device("address=\"-1\"").address, 4294967295u);
  EXPECT_EQ(device("address=\" 12x\"").address, 12u);
  EXPECT_EQ(device("address=\"x12\"").address, 0u);
  EXPECT_EQ(group("portmask=\"99999999999\"").portmask, 4294967295u);
  // Numbers: strtol on 32 bits, then cut to the field.
  EXPECT_EQ(device("state=\"300\"").state, 44);
  EXPECT_EQ(group("state=\"300\"").state, 44);
  EXPECT_EQ(connection("port=\"99999999999\"").port, 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negation would
  // not be an int literal.
  EXPECT_EQ(connection("port=\"-99999999999\"").port, -2147483647 - 1);
  // 65537 - 65536 = 1 in the 16-bit field.
  EXPECT_EQ(connection("connectionId=\"65537\"").connectionId, 1);
  EXPECT_EQ(device("virtualPort=\"4294967295\"").virtualPort, 2147483647);
  EXPECT_EQ(device("").speed, 0);
  EXPECT_EQ(device("speed=\" -1\"").speed, -1);
  // Booleans: only "true".
  EXPECT_TRUE(connection("secure=\"true\"").secure);
  for (const char* text : {"TRUE", "1", "True", " true", ""}) {
    EXPECT_FALSE(connection(std::string("secure=\"") + text + "\"").secure) << text;
  }
  // Dates in the process's zone (UTC here).
  EXPECT_EQ(connection("connectedTime=\"2024-05-06T07:08:09\"").connectedTime, 1714979289);
  EXPECT_EQ(connection("connectedTime=\"2024-05-06T07:08:09Z\"").connectedTime, 1714979289);
  // The third text lies one second before the epoch, the fourth is 2147483647, the last second of
  // a signed 32-bit time. Both give -1, as do a date without a time and text that is no date.
  for (const char* text : {"", "yesterday", "1969-12-31T23:59:59", "2038-01-19T03:14:07", "2024-05-06"}) {
    EXPECT_EQ(connection(std::string("connectedTime=\"") + text + "\"").connectedTime, -1) << text;
  }
  EXPECT_EQ(connection("").connectedTime, -1);
  // Bytes: strict Base64 into the field.
  const auto uuid = connection("uuid=\"AAECAwQFBgcICQoLDA0ODw==\"").uuid;
  for (std::size_t i = 0; i < uuid.size(); ++i) EXPECT_EQ(uuid[i], i) << i;
  const std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(connection("").uuid, zero);
  // Decoding stops at the space: "AAEC" gives 0, 1, 2 and the remaining bytes stay zero.
  EXPECT_EQ(connection("uuid=\"AAEC AwQF\"").uuid,
            (std::array<std::uint8_t, 16>{0, 1, 2}));
  // The text holds eight bytes, 192 168 1 2 3 4 5 6; the field takes the first four.
  EXPECT_EQ(group("boundConnectionIp=\"wKgBAgMEBQY=\"").boundConnectionIp,
            (std::array<std::uint8_t, 4>{192, 168, 1, 2}));
  // Texts as they are, UTF-8.
  EXPECT_EQ(device("product=\"Dr&#252;cker &amp; &lt;Co&gt;\"").product, wxString::FromUTF8("Dr\xC3\xBC" "cker & <Co>"));
}

}  // namespace
