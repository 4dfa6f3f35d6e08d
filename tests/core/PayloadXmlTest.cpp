// The XML form of the payloads that cross the command socket, written from the attribute
// tables: these strings are what a running service and its front end exchange.
#include <gtest/gtest.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "core/payloads/EmptyPayload.h"
#include "core/payloads/HostPortPayload.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/payloads/PowerCyclePayload.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/QualifiedGroupPayload.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleAutoUseGroupPayload.h"
#include "core/payloads/ToggleAutoUsePayload.h"
#include "core/payloads/ToggleWayspotPayload.h"
#include "tests/support/TextsWithoutUtf8Form.h"

namespace {

// Pins the exact XML text that the payload classes produce and what they make of text read back.
// Each test fills public fields, calls serialize with an event id, and either compares the whole
// string or passes it to deserialize on another object; the later tests feed in handwritten XML
// instead. A changed attribute order, escape or number conversion therefore fails here. The two
// constants below belong together: one text and its escaped form.
const wxString kAwkward = wxString::FromUTF8("a&b<c>d\"e'f, g \xC3\xA9\xE2\x82\xAC");
// Only the five markup characters become entities; the comma, the space and the non-ASCII bytes
// pass through. Change it together with kAwkward.
const char* kAwkwardXml = "a&amp;b&lt;c&gt;d&quot;e&apos;f, g \xC3\xA9\xE2\x82\xAC";

// Names the encoding explicitly, because wxString's plain constructor from a char pointer decodes
// with the current locale, which may not be UTF-8.
wxString utf8(const char* text) { return wxString::FromUTF8(text); }

}  // namespace

TEST(PayloadXml, GoldenTextOfEveryClass) {
  QualifiedAddressPayload address;
  address.address = 1234;
  address.connectionId = 2;
  EXPECT_EQ(address.serialize(63),
            "<QualifiedAddressPayload eventId=\"63\" address=\"1234\" connectionId=\"2\"/>\n");

  QualifiedGroupPayload group;
  group.group = 3;
  // The largest 16-bit value must appear unsigned, not as -1.
  group.connectionId = 65535;
  EXPECT_EQ(group.serialize(65),
            "<QualifiedGroupPayload eventId=\"65\" group=\"3\" connectionId=\"65535\"/>\n");

  EXPECT_EQ(EmptyPayload().serialize(108), "<EmptyPayload eventId=\"108\"/>\n");

  StringPayload text;
  text.string = "abcdefghijklmnopqrstuv";
  EXPECT_EQ(text.serialize(27),
            "<StringPayload eventId=\"27\" string=\"abcdefghijklmnopqrstuv\"/>\n");

  HostPortPayload hostPort;
  hostPort.host = "hub&lab";
  hostPort.port = 18574;
  EXPECT_EQ(hostPort.serialize(25),
            "<HostPortPayload eventId=\"25\" host=\"hub&amp;lab\" port=\"18574\"/>\n");
  // Serializing the same object again shows that nothing of the earlier text is kept, and that the
  // port is signed and written without a range check.
  hostPort.port = -1;
  EXPECT_EQ(hostPort.serialize(25),
            "<HostPortPayload eventId=\"25\" host=\"hub&amp;lab\" port=\"-1\"/>\n");

  AddressConnIdStringPayload named;
  named.address = 7;
  named.connectionId = 1;
  named.string = kAwkward;
  EXPECT_EQ(named.serialize(30), utf8("<AddressConnIdStringPayload eventId=\"30\" address=\"7\" "
                                      "connectionId=\"1\" string=\"") +
                                     utf8(kAwkwardXml) + "\"/>\n");

  IgnoreDevicePayload ignore;
  // Hexadecimal here, decimal in the text: 0x1234 is 4660 and 0xABCD is 43981.
  ignore.idVendor = 0x1234;
  ignore.idProduct = 0xABCD;
  ignore.connectionId = 9;
  EXPECT_EQ(ignore.serialize(79), "<IgnoreDevicePayload eventId=\"79\" idVendor=\"4660\" "
                                  "idProduct=\"43981\" connectionId=\"9\"/>\n");

  PowerCyclePayload power;
  // 2^32 - 1, which would come out as -1 if it were formatted as a signed int.
  power.address = 4294967295u;
  power.connectionId = 4;
  power.powerCycleType = 2;
  EXPECT_EQ(power.serialize(125), "<PowerCyclePayload eventId=\"125\" address=\"4294967295\" "
                                  "connectionId=\"4\" powerCycleType=\"2\"/>\n");

  RenameServerPayload rename;
  rename.hostnameColonPort = "hub:18574";
  rename.serverSerial = "SN1";
  rename.serverName = "Lab";
  EXPECT_EQ(rename.serialize(117),
            "<RenameServerPayload eventId=\"117\" hostnameColonPort=\"hub:18574\" "
            "serverSerial=\"SN1\" serverName=\"Lab\"/>\n");

  ToggleAutoUsePayload autoUse;
  autoUse.serverSerial = "SN1";
  autoUse.serverName = "Lab";
  autoUse.serverInterfaceName = "eth0";
  // This class writes idProduct before idVendor, the reverse of IgnoreDevicePayload. The distinct
  // values 2 and 1 expose a swap.
  autoUse.idProduct = 2;
  autoUse.idVendor = 1;
  autoUse.address = 300;
  autoUse.connectionId = 5;
  autoUse.state = 2;
  EXPECT_EQ(autoUse.serialize(54),
            "<ToggleAutoUsePayload eventId=\"54\" serverSerial=\"SN1\" serverName=\"Lab\" "
            "serverInterfaceName=\"eth0\" idProduct=\"2\" idVendor=\"1\" address=\"300\" "
            "connectionId=\"5\" state=\"2\"/>\n");

  ToggleAutoUseGroupPayload groupUse;
  groupUse.serverSerial = "SN1";
  groupUse.serverName = "Lab";
  // An empty text still gets its attribute, written as an empty pair of quotes.
  groupUse.serverInterfaceName = "";
  groupUse.group = 4;
  groupUse.connectionId = 5;
  groupUse.state = 1;
  EXPECT_EQ(groupUse.serialize(112),
            "<ToggleAutoUseGroupPayload eventId=\"112\" serverSerial=\"SN1\" serverName=\"Lab\" "
            "serverInterfaceName=\"\" group=\"4\" connectionId=\"5\" state=\"1\"/>\n");

  ToggleWayspotPayload wayspot;
  // The flag is written as a word, not as 1, and comes after serverSerial whatever the order of
  // assignment.
  wayspot.on = true;
  wayspot.serverSerial = "SN1";
  EXPECT_EQ(wayspot.serialize(103),
            "<ToggleWayspotPayload eventId=\"103\" serverSerial=\"SN1\" on=\"true\"/>\n");

  ConnectionLatencyStatisticPayload latency;
  latency.connectionId = 3;
  latency.latency = 1.5f;
  latency.connectionName = "Lab";
  // The event id 99 is passed but does not appear: this class writes no eventId attribute. The
  // float always has six decimals, so 1.5 becomes 1.500000.
  EXPECT_EQ(latency.serialize(99),
            "<ConnectionLatencyStatisticPayload connectionId=\"3\" latency=\"1.500000\" "
            "connectionName=\"Lab\"/>\n");
}

TEST(PayloadXml, RoundTripKeepsTextsAndExtremeNumbers) {
  ToggleAutoUsePayload original;
  original.serverSerial = kAwkward;
  original.serverName = utf8("\xE6\x97\xA5\xE6\x9C\xAC hub, \"quoted\"");
  // Blanks at both ends must survive, so neither writing nor reading may trim.
  original.serverInterfaceName = "  spaced  ";
  original.idProduct = 65535;
  original.idVendor = 0;
  original.address = 4294967295u;
  original.connectionId = 65535;
  original.state = 255;
  ToggleAutoUsePayload copy;
  // ASSERT stops here on a failed parse, as the comparisons below would then only report the
  // copy's untouched fields.
  ASSERT_TRUE(copy.deserialize(original.serialize(54)));
  EXPECT_EQ(copy.serverSerial, original.serverSerial);
  EXPECT_EQ(copy.serverName, original.serverName);
  EXPECT_EQ(copy.serverInterfaceName, original.serverInterfaceName);
  EXPECT_EQ(copy.idProduct, 65535);
  EXPECT_EQ(copy.idVendor, 0);
  EXPECT_EQ(copy.address, 4294967295u);
  EXPECT_EQ(copy.connectionId, 65535);
  EXPECT_EQ(copy.state, 255);

  HostPortPayload hostPort;
  hostPort.host = "a&b";
  // The smallest 32-bit int, spelled as a subtraction because 2147483648 does not fit an int and
  // so cannot simply be negated as one.
  hostPort.port = -2147483647 - 1;
  HostPortPayload hostPortCopy;
  ASSERT_TRUE(hostPortCopy.deserialize(hostPort.serialize(25)));
  EXPECT_EQ(hostPortCopy.host, "a&b");
  EXPECT_EQ(hostPortCopy.port, hostPort.port);

  ConnectionLatencyStatisticPayload latency;
  latency.latency = 123456.789f;
  latency.connectionName = kAwkward;
  ConnectionLatencyStatisticPayload latencyCopy;
  ASSERT_TRUE(latencyCopy.deserialize(latency.serialize(0)));
  // The value passes through six-decimal text, so the bound is half a millionth of the value plus
  // half a unit in the sixth decimal: about 0.062, roughly eight float steps at this size.
  EXPECT_NEAR(latencyCopy.latency, latency.latency, 0.0000005 * 123456.789 + 0.0000005);
  EXPECT_EQ(latencyCopy.connectionName, kAwkward);
}

// Encoded as it was, such a text left its attribute empty (or not UTF-8).
TEST(PayloadXml, ATextWithoutUtf8FormCrossesWithItsCharacterReplaced) {
  for (const TextWithoutUtf8Form& c : textsWithoutUtf8Form()) {
    SCOPED_TRACE(c.what);
    StringPayload original;
    original.string = c.text;
    StringPayload copy;
    ASSERT_TRUE(copy.deserialize(original.serialize(51)));
    // The cases share one expected text, however their unencodable characters differ.
    EXPECT_EQ(copy.string, utf8(kReplacedUtf8));
  }
}

TEST(PayloadXml, ReadingIsTotal) {
  struct Case {
    const char* xml;
    bool parses;
    std::uint32_t address;
    std::uint16_t connectionId;
  };
  // The root element's name is not checked, so another payload's XML or an X parses. Numbers take
  // leading blanks and a sign, stop at the first non-digit and keep the low bits: "42abc" gives
  // 42, " -1" gives 65535, 65537 gives 1, and 99999999999 gives 1215752191. A missing, empty or
  // non-numeric attribute gives 0, and the parse still succeeds.
  const Case cases[] = {
      {"<QualifiedAddressPayload eventId=\"63\" address=\"11\"/>", true, 11, 0},
      {"<QualifiedGroupPayload eventId=\"65\" group=\"3\" connectionId=\"4\"/>", true, 0, 4},
      {"<X address=\"42abc\" connectionId=\" -1\"/>", true, 42, 65535},
      {"<X address=\"-1\" connectionId=\"65537\"/>", true, 4294967295u, 1},
      {"<X address=\"99999999999\" connectionId=\"abc\"/>", true, 99999999999ULL & 0xFFFFFFFFu, 0},
      {"<X address=\"\"/>", true, 0, 0},
      {"not xml at all", false, 77, 77},
      {"", false, 77, 77},
      {"<!-- only a comment -->", false, 77, 77},
      {"<X address=\"1\">", false, 77, 77},
  };
  for (const Case& c : cases) {
    QualifiedAddressPayload payload;
    // 77 tells two outcomes apart: a successful parse replaces it, with 0 where the attribute is
    // missing, while a failed parse must leave both fields untouched.
    payload.address = 77;
    payload.connectionId = 77;
    EXPECT_EQ(payload.deserialize(c.xml), c.parses) << c.xml;
    EXPECT_EQ(payload.address, c.address) << c.xml;
    EXPECT_EQ(payload.connectionId, c.connectionId) << c.xml;
  }
}

TEST(PayloadXml, FlagsNumbersAndEmptyPayload) {
  ToggleWayspotPayload wayspot;
  ASSERT_TRUE(wayspot.deserialize("<ToggleWayspotPayload on=\"TRUE\" serverSerial=\"S\"/>"));
  // Only the case differs from the accepted word, yet the flag reads as false and the parse still
  // succeeds.
  EXPECT_FALSE(wayspot.on);
  ASSERT_TRUE(wayspot.deserialize("<ToggleWayspotPayload on=\"true\"/>"));
  EXPECT_TRUE(wayspot.on);
  // The same object held "S" from the first read, so a missing attribute clears the old text.
  EXPECT_EQ(wayspot.serverSerial, "");

  PowerCyclePayload power;
  ASSERT_TRUE(power.deserialize("<P powerCycleType=\"4294967295\" connectionId=\"2\"/>"));
  EXPECT_EQ(power.powerCycleType, 4294967295u);

  ConnectionLatencyStatisticPayload latency;
  ASSERT_TRUE(latency.deserialize("<L latency=\"fast\"/>"));
  // A word where a number belongs gives zero, not a failed parse.
  EXPECT_EQ(latency.latency, 0.0f);

  EmptyPayload empty;
  EXPECT_TRUE(empty.deserialize("<EmptyPayload eventId=\"42\"/>"));
  // With no fields to fill, the result still reports whether the text is well-formed XML.
  EXPECT_FALSE(empty.deserialize("<EmptyPayload"));
}
