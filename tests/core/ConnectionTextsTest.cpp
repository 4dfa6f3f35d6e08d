/*
 * Checks the texts shown for a connection's error codes and states, with one table for each
 * function and one call for each row. Both functions are called with plain values and compared by
 * their result alone, so the rows need no setup and their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/ConnectionEvent.h"
#include "core/ConnectionTexts.h"

TEST(ConnectionTexts, ErrorTexts) {
  struct Case {
    std::int32_t serverError, clientError;
    bool sayUnable;
    const char* text;
  };
  // The server's code goes first: 1 with client code 4 gives "Unregistered Client Id", not "Hidden
  // Hub". With both codes 0, sayUnable decides between "Unable to connect" and an empty text.
  const Case cases[] = {
      {1, 4, false, "Unregistered Client Id"}, {2, 0, false, "Invalid Client Cert"},
      {3, 0, true, "Too many Clients"},        {-1, 0, false, "May need newer Manager"},
      {4, 2, false, "May need newer Manager"}, {0, 0, true, "Unable to connect"},
      {0, 0, false, ""},                       {0, 1, false, "Invalid Hub Cert"},
      {0, 2, false, "Duplicate connection"},   {0, 3, false, "Incompatible Hub"},
      {0, 4, false, "Hidden Hub"},             {0, 5, false, "Expired Hub Cert"},
      {0, 6, false, "Invalid Hub Cert"},       {0, -3, false, "Invalid Hub Cert"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectionErrorText(c.serverError, c.clientError, c.sayUnable), c.text)
        << c.serverError << "/" << c.clientError;
  }
}

TEST(ConnectionTexts, StateTexts) {
  struct Case {
    std::int32_t state;
    bool secure, error;
    std::int32_t serverError, clientError;
    const char* text;
  };
  // In states 5 and 6 the error text replaces the state's name, while states 0, 1 and 2 append
  // "(error)" to it.
  const Case cases[] = {
      {1, true, false, 0, 0, "Active (secure)"},
      {1, false, true, 0, 0, "Active (error) (unencrypted)"},
      {2, false, true, 0, 0, "Waiting (error)"},
      {3, false, false, 0, 0, "Attempting to connect"},
      {4, true, false, 0, 0, "Authenticating"},
      {5, true, true, 0, 0, "Unable to connect"},
      {6, false, true, 0, 4, "Hidden Hub"},
      {0, false, true, 0, 0, "Closed (error)"},
      {7, false, false, 0, 0, "Closed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectionStateText(c.state, c.secure, c.error, c.serverError, c.clientError),
              c.text)
        << c.state;
  }
}
