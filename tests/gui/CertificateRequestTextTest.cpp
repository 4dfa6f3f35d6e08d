// What the front end sends for a certificate: whole blocks, never a comma the service would
// split the request at.
#include <gtest/gtest.h>

#include "gui/CertificateRequestText.h"

namespace {

const wxString kBlock = "-----BEGIN CERTIFICATE-----\nMIIBfront\nQUJD\n-----END CERTIFICATE-----\n";

struct Case {
  const char* what;
  wxString given;
  std::optional<wxString> sent;
};

TEST(CertificateRequestText, OnlyWholeBlocksOrTextsWithoutCommasGoOut) {
  const Case cases[] = {
      {"one block as it is", kBlock, kBlock},
      {"carriage returns and blanks dropped",
       "  -----BEGIN CERTIFICATE-----\r\nMIIBfront \r\n\tQUJD\r\n-----END CERTIFICATE-----\r\n", kBlock},
      {"a last line without its line feed", kBlock.BeforeLast('\n'), kBlock},
      {"text around the blocks dropped, comma included",
       "Subject: CN=hub, O=Remoxa\n" + kBlock + "trailing, words\n" + kBlock, kBlock + kBlock},
      {"a key beside the block dropped",
       "-----BEGIN PRIVATE KEY-----\nS0VZ\n-----END PRIVATE KEY-----\n" + kBlock, kBlock},
      {"no block, no comma: as it is", "B", wxString("B")},
      {"an unfinished block, no comma: as it is", "-----BEGIN CERTIFICATE-----\nA\n",
       wxString("-----BEGIN CERTIFICATE-----\nA\n")},
      {"no block, a comma: not sent", "a,b", std::nullopt},
      {"a comma inside the block: not sent",
       "-----BEGIN CERTIFICATE-----\nMII,B\n-----END CERTIFICATE-----\n", std::nullopt},
      {"empty", "", wxString()},
  };
  for (const Case& c : cases) EXPECT_EQ(certificateTextToSend(c.given), c.sent) << c.what;
}

TEST(CertificateRequestText, NamesWithACommaAreNeverSent) {
  EXPECT_TRUE(certificateNameCanBeSent("rmxucerts/HUB-1.pem"));
  EXPECT_FALSE(certificateNameCanBeSent("rmxucerts/HUB,1.pem"));
  EXPECT_FALSE(certificateNameCanBeSent(","));
}

}  // namespace
