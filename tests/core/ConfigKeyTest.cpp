// Outside text inside settings keys.
#include <gtest/gtest.h>

#include "core/ConfigKey.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"

TEST(ConfigKey, EscapesOnlyWhatCouldSelectAnotherKeyOrSplitARequest) {
  struct Case {
    const char* component;
    const char* escaped;
  };
  // Of the dots only a leading one is escaped, so "../" becomes "%2E.%2F". The percent sign must
  // be escaped too, or the literal text "%2C" would share a key with an escaped comma.
  const Case cases[] = {
      {"RMX-0001", "RMX-0001"},
      {"Lab hub.local|eth0", "Lab hub.local|eth0"},
      {"../General/AutoFind", "%2E.%2FGeneral%2FAutoFind"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"x\\y", "x%5Cy"},
      {".hidden", "%2Ehidden"},
      // A comma would split a comma-separated settings request to the service.
      {"Lab, 2nd floor", "Lab%2C 2nd floor"},
      {",", "%2C"},
      {"%2C", "%252C"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeKeyComponent(c.component), c.escaped) << c.component;
  // Characters outside ASCII pass through unchanged.
  EXPECT_EQ(escapeKeyComponent(wxString::FromUTF8("Caf\xC3\xA9")), wxString::FromUTF8("Caf\xC3\xA9"));
}

TEST(ConfigKey, AHostileSerialStaysInsideItsOwnKey) {
  TempDir dir;
  StandaloneApplication app(dir.path());
  // Set first, so that a write escaping from /Hubs/ would land on an existing value.
  app.configWriteBool("/General/AutoFind", true);
  const wxString serial = "../General/AutoFind";
  app.configWriteString("/Hubs/" + escapeKeyComponent(serial), "renamed");
  // The default is false, so a lost or overwritten setting fails here instead of being masked by
  // the default.
  EXPECT_TRUE(app.configReadBool("/General/AutoFind", false));
  EXPECT_EQ(app.configReadStringValue("/Hubs/" + escapeKeyComponent(serial), ""), "renamed");
}
