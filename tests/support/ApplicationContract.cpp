/*
 * Runs one set of checks against whichever Application the test parameter builds. Each test makes
 * its own ContractFixture, with a fresh directory and settings file, calls the Application, and
 * compares its answers with text read back from disk. Where implementations may differ, a flag
 * from differences() picks the expected value, so the check still demands one exact result. The
 * driver test also needs the subject to accept a fake driver, and skips its second half otherwise.
 */
#include "ApplicationContract.h"

#include <wx/filename.h>

#include "FakeClientDriver.h"
#include "testbed/support/TempDir.h"

namespace {

// Members are destroyed in reverse order, so the subject goes before the directory holding its
// files. Keep `directory` declared first.
class ContractFixture {
 public:
  explicit ContractFixture(const ContractFactory& factory, const wxString& seed = wxString()) {
    // The seed is written before the factory runs, so an implementation that loads its settings on
    // construction finds them.
    if (!seed.empty()) TempDir::write(iniPath(), seed);
    subject = factory(directory.path());
  }
  Application& app() { return subject->application(); }
  ContractDifferences differences() const { return subject->differences(); }
  wxString iniPath() const { return directory.file("rmxu.ini"); }
  wxString onDisk() const { return TempDir::read(iniPath()); }

  TempDir directory;
  std::unique_ptr<ContractSubject> subject;
};

}  // namespace

TEST_P(ApplicationContract, StringAndBoolWritesReachTheFileAtOnce) {
  ContractFixture fixture(GetParam());
  EXPECT_TRUE(fixture.app().configWriteString("/General/Language", "DE-DE"));
  EXPECT_TRUE(fixture.onDisk().Contains("Language=DE-DE"));
  EXPECT_TRUE(fixture.app().configWriteBool("/General/AutoFind", false));
  EXPECT_TRUE(fixture.onDisk().Contains("AutoFind=0"));
  EXPECT_TRUE(fixture.app().configWriteBool("/General/AdminMode", true));
  EXPECT_TRUE(fixture.onDisk().Contains("AdminMode=1"));
}

TEST_P(ApplicationContract, IntegerWritesReachTheFileOnlyWhenFlushed) {
  ContractFixture fixture(GetParam());
  EXPECT_TRUE(fixture.app().configWriteInt("/Transport/KeepAlivePeriod", 7, false));
  // The third argument asks for a flush. Without it the value 7 is missing from the file, yet the
  // next read returns 7 and not the default 3.
  EXPECT_FALSE(fixture.onDisk().Contains("KeepAlivePeriod"));
  EXPECT_EQ(fixture.app().configReadIntValue("/Transport/KeepAlivePeriod", 3), 7);
  // Flushing this key writes out the whole store, so the pending KeepAlivePeriod reaches the file
  // with it.
  EXPECT_TRUE(fixture.app().configWriteInt("/Transport/KeepAliveTimeout", 20, true));
  const wxString onDisk = fixture.onDisk();
  EXPECT_TRUE(onDisk.Contains("KeepAlivePeriod=7"));
  EXPECT_TRUE(onDisk.Contains("KeepAliveTimeout=20"));
}

TEST_P(ApplicationContract, StringReadsTellPresenceAndDefaults) {
  ContractFixture fixture(GetParam(), "[Settings]\nClientId=abc\n");
  Application& app = fixture.app();
  const bool tellsAbsence = !fixture.differences().stringReadCannotTellAbsentKey;
  wxString value = "untouched";
  // For an absent key, an implementation that can tell returns false and leaves `value` alone; the
  // other returns true and empties it.
  EXPECT_EQ(app.configReadString("/Settings/Missing", value), !tellsAbsence);
  EXPECT_EQ(value, wxString(tellsAbsence ? "untouched" : ""));
  EXPECT_TRUE(app.configReadString("/Settings/ClientId", value));
  EXPECT_EQ(value, "abc");
  // Here the default is stored in `value` even when the answer is false, so callers may use it
  // without looking at the result.
  EXPECT_EQ(app.configReadStringDefault("/Settings/Missing", value, "fallback"), !tellsAbsence);
  EXPECT_EQ(value, "fallback");
  EXPECT_TRUE(app.configReadStringDefault("/Settings/ClientId", value, "fallback"));
  EXPECT_EQ(value, "abc");
  EXPECT_EQ(app.configReadStringValue("/Settings/Missing", "dflt"), "dflt");
  EXPECT_EQ(app.configReadStringValue("/Settings/ClientId", "dflt"), "abc");
}

TEST_P(ApplicationContract, NumberReadsApplyDefaultsAndMinimumsWithoutRewriting) {
  const wxString seed =
      "[Transport]\nKeepAlivePeriod=0\nUnlockSize=100\nWord=many\nSpaced= 42 \n"
      "[General]\nTwo=2\nZero=0\nYes=yes\n";
  ContractFixture fixture(GetParam(), seed);
  Application& app = fixture.app();
  // The minimum applies after the default: a stored 0 becomes 1, a missing key's default 0 becomes
  // 5, and a stored 100 becomes 512. Text that is no number counts as missing, so Word gives
  // 32768.
  EXPECT_EQ(app.configReadIntMin("/Transport/KeepAlivePeriod", 3, 1), 1);
  EXPECT_EQ(app.configReadIntMin("/Transport/Missing", 0, 5), 5);
  EXPECT_EQ(app.configReadLongMin("/Transport/UnlockSize", 32768, 512), 512);
  EXPECT_EQ(app.configReadLongMin("/Transport/Word", 32768, 512), 32768);
  EXPECT_EQ(app.configReadIntValue("/Transport/Spaced", 1), 42);
  long value = 0;
  // Only the answer depends on the implementation; `value` must be 9 either way.
  EXPECT_EQ(app.configReadLong("/Transport/Word", value, 9),
            fixture.differences().longReadOfNonNumberSucceedsWithDefault);
  EXPECT_EQ(value, 9);
  EXPECT_TRUE(app.configReadLong("/Transport/UnlockSize", value, 9));
  EXPECT_EQ(value, 100);
  EXPECT_EQ(app.configReadLongValue("/Transport/Missing", -4), -4);
  EXPECT_TRUE(app.configReadBool("/General/Two", false));
  EXPECT_FALSE(app.configReadBool("/General/Zero", true));
  // "yes" is not understood as a bool, so the default comes back. Asking with both defaults proves
  // it, as either one alone could pass by chance.
  EXPECT_TRUE(app.configReadBool("/General/Yes", true));
  EXPECT_FALSE(app.configReadBool("/General/Yes", false));
  // Reading with a minimum never rewrites what is stored.
  app.configWriteString("/General/Touch", "x");
  // The string write above puts the store on disk, so a raised value kept in memory would show
  // here as 1 or 512.
  EXPECT_TRUE(fixture.onDisk().Contains("KeepAlivePeriod=0"));
  EXPECT_TRUE(fixture.onDisk().Contains("UnlockSize=100"));
}

TEST_P(ApplicationContract, ResetEmptiesTheStoreAndTheFile) {
  ContractFixture fixture(GetParam(), "[General]\nAutoFind=0\n[Settings]\nClientId=abc\n");
  Application& app = fixture.app();
  app.configReset();
  EXPECT_FALSE(fixture.onDisk().Contains("ClientId"));
  // The file held 0, so true can only be the default: the store in memory was emptied too.
  EXPECT_TRUE(app.configReadBool("/General/AutoFind", true));
  EXPECT_TRUE(app.configWriteString("/Settings/ClientId", "new"));
  // Comparing the whole text shows that no old section or key returns with the first write after a
  // reset.
  EXPECT_EQ(fixture.onDisk().Trim(), "[Settings]\nClientId=new");
}

TEST_P(ApplicationContract, CertificateFilesLiveBesideTheSettings) {
  ContractFixture fixture(GetParam());
  Application& app = fixture.app();
  EXPECT_EQ(app.certList("rmxucerts"), "");
  // Adding does not create the directory; it fails until someone else has made it.
  EXPECT_FALSE(app.certAdd("rmxucerts/A.pem", "no directory yet"));
  ASSERT_TRUE(wxFileName::Mkdir(fixture.directory.file("rmxucerts")));
  EXPECT_TRUE(app.certAdd("rmxucerts/A.pem", "-----BEGIN CERTIFICATE-----\nA\n"));
  EXPECT_TRUE(app.certAdd("rmxucerts/B.pem", "B"));
  EXPECT_TRUE(app.certAdd("rmxucerts/C.crt", "C"));
  const wxString listing = app.certList("rmxucerts");
  // Only .pem names are listed, so C.crt is left out although it was stored. The order is free,
  // hence two accepted answers.
  EXPECT_TRUE(listing == "A.pem\nB.pem\n" || listing == "B.pem\nA.pem\n") << listing;
  const wxString storedA = fixture.differences().certificateTextLosesFinalLineFeed
                              ? "-----BEGIN CERTIFICATE-----\nA"
                              : "-----BEGIN CERTIFICATE-----\nA\n";
  EXPECT_EQ(app.certGet("rmxucerts/A.pem"), storedA);
  EXPECT_EQ(TempDir::read(fixture.directory.file("rmxucerts/A.pem")), storedA);
  EXPECT_EQ(TempDir::read(fixture.directory.file("rmxucerts/B.pem")), "B");
  EXPECT_TRUE(app.certRemove("rmxucerts/B.pem"));
  // Removing a certificate that is already gone answers false, and reading it gives empty text.
  EXPECT_FALSE(app.certRemove("rmxucerts/B.pem"));
  EXPECT_EQ(app.certGet("rmxucerts/B.pem"), "");
  EXPECT_EQ(app.certList("rmxucerts"), "A.pem\n");
  // A certificate file may carry comment lines with commas before its PEM block: the
  // certificate is kept whole.
  const wxString block = "-----BEGIN CERTIFICATE-----\nD\n-----END CERTIFICATE-----";
  const wxString commented = "subject=C = US, O = Remoxa, CN = D\n" + block;
  EXPECT_TRUE(app.certAdd("rmxucerts/D.pem", commented));
  EXPECT_EQ(app.certGet("rmxucerts/D.pem"),
            fixture.differences().certificateTextKeepsOnlyItsBlocks ? block : commented);
}

TEST_P(ApplicationContract, CertificateNamesCannotLeaveTheirDirectory) {
  ContractFixture fixture(GetParam());
  TempDir outside;
  TempDir::write(outside.file("victim.pem"), "keep me");
  Application& app = fixture.app();
  // The path climbs one level and enters the second directory by name, so it points at the victim
  // only while both directories share a parent. The absolute path is tried as well.
  const wxString escape = "../" + wxFileName(outside.path()).GetFullName() + "/victim.pem";
  EXPECT_FALSE(app.certRemove(escape));
  EXPECT_FALSE(app.certAdd(escape, "overwritten"));
  EXPECT_FALSE(app.certRemove(outside.file("victim.pem")));
  EXPECT_EQ(app.certGet(escape), "");
  EXPECT_EQ(TempDir::read(outside.file("victim.pem")), "keep me");
}

TEST_P(ApplicationContract, DriverQueriesBeforeAndAfterTheDriverExists) {
  ContractFixture fixture(GetParam());
  Application& app = fixture.app();
  EXPECT_EQ(app.getDriverVersion(), -1);
  EXPECT_EQ(app.getDriverFlags(), 0);
  EXPECT_EQ(app.getDriverAddressAssignments(), "");
  wxString path;
  EXPECT_FALSE(app.getDeviceUsbPath(path, 11, 1));
  EXPECT_EQ(path, "");

  FakeClientDriver driver;
  driver.version = 0x0302;
  driver.flags = 5;
  driver.usbPaths[{11, 1}] = "3-1";
  // The skip comes after the checks without a driver, so those run for every implementation.
  if (!fixture.subject->installDriver(&driver)) GTEST_SKIP() << "no driver can be installed";
  EXPECT_EQ(app.getDriverVersion(), 0x0302);
  EXPECT_EQ(app.getDriverFlags(), 5);
  EXPECT_TRUE(app.getDeviceUsbPath(path, 11, 1));
  EXPECT_EQ(path, "3-1");
  // A path that is not empty on entry is left as it is and the answer is false, even for a device
  // the driver knows.
  wxString given = "given";
  EXPECT_FALSE(app.getDeviceUsbPath(given, 11, 1));
  EXPECT_EQ(given, "given");
  wxString unknown;
  EXPECT_FALSE(app.getDeviceUsbPath(unknown, 12, 1));
  // `driver` is destroyed before `fixture`, so it is taken out first; otherwise the subject could
  // be left with a dangling pointer.
  fixture.subject->installDriver(nullptr);
}

TEST_P(ApplicationContract, ExitingGoesOneWay) {
  ContractFixture fixture(GetParam());
  EXPECT_FALSE(fixture.app().isExiting());
  fixture.app().setExiting(true);
  EXPECT_TRUE(fixture.app().isExiting());
}
