// The generated client certificate read back field by field, its default location and
// dates, and trust-on-first-use pinning of hub certificates, all with keys made at run
// time. The 4096-bit client key is made once for the whole binary.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CapturingLog.h"
#include "hub/ClientCertificate.h"
#include "hub/HubCertificatePins.h"
#include "testbed/support/TempDir.h"
#include "tests/support/PipeWaitGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedUmask.h"

namespace {

namespace fs = std::filesystem;

struct OpenSslFree {
  void operator()(X509* object) const { X509_free(object); }
  void operator()(EVP_PKEY* object) const { EVP_PKEY_free(object); }
  void operator()(BIO* object) const { BIO_free_all(object); }
  void operator()(BIGNUM* object) const { BN_free(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

mode_t modeOf(const wxString& path) {
  struct stat status {};
  if (stat(path.fn_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string readBytes(const wxString& path) {
  std::ifstream in(path.fn_str().data(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeBytes(const wxString& path, const std::string& bytes) {
  std::ofstream(path.fn_str().data(), std::ios::binary | std::ios::trunc) << bytes;
}

Owned<X509> certificateIn(const std::string& pem) {
  Owned<BIO> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Owned<X509>(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

Owned<EVP_PKEY> keyIn(const std::string& pem) {
  Owned<BIO> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Owned<EVP_PKEY>(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
}

template <typename Write>
std::string pemOf(Write write) {
  Owned<BIO> out(BIO_new(BIO_s_mem()));
  write(out.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string pemOf(X509* certificate) {
  return pemOf([&](BIO* out) { PEM_write_bio_X509(out, certificate); });
}

// Quick to make, unlike the client's key, and a stand-in for what a hub presents.
Owned<EVP_PKEY> smallKey() { return Owned<EVP_PKEY>(EVP_EC_gen("P-256")); }

Owned<X509> selfSigned(EVP_PKEY* key, const char* commonName) {
  Owned<X509> certificate(X509_new());
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_sign(certificate.get(), key, EVP_sha256());
  return certificate;
}

Owned<X509> hubCertificate(const char* commonName) {
  const Owned<EVP_PKEY> key = smallKey();
  return selfSigned(key.get(), commonName);
}

// The name's only entry as text; empty unless it has exactly one, a common name.
std::string onlyCommonName(const X509_NAME* name) {
  if (X509_NAME_entry_count(name) != 1) return std::string();
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
  if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) return std::string();
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

std::time_t utcSeconds(int year, int month, int day, int hour) {
  std::tm broken{};
  broken.tm_year = year - 1900;
  broken.tm_mon = month - 1;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  return timegm(&broken);
}

std::time_t utcSeconds(std::tm broken) { return timegm(&broken); }

std::time_t utcSeconds(const ASN1_TIME* time) {
  std::tm broken{};
  if (ASN1_TIME_to_tm(time, &broken) != 1) return -1;
  return utcSeconds(broken);
}

std::string timeText(const ASN1_TIME* time) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                     static_cast<std::size_t>(ASN1_STRING_length(time)));
}

std::set<std::string> namesIn(const wxString& directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(directory.fn_str().data(), error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Creation prints its progress on standard output; kept from the test output here.
template <typename Action>
std::string stdoutOf(Action action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

const std::string kKeyBegin = "-----BEGIN RSA PRIVATE KEY-----\n";
const std::string kKeyEnd = "-----END RSA PRIVATE KEY-----\n";
const std::string kCertificateBegin = "-----BEGIN CERTIFICATE-----\n";

class GeneratedClientCertificate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory = std::make_unique<TempDir>();
    path = directory->file("client.pem");
    const ScopedUmask permissive(0);
    output = stdoutOf([] { created = createClientCertificate("CN", path); });
    content = readBytes(path);
    mode = modeOf(path);
  }
  static void TearDownTestSuite() { directory.reset(); }

  static inline std::unique_ptr<TempDir> directory;
  static inline wxString path;
  static inline bool created = false;
  static inline std::string output;
  static inline std::string content;
  static inline mode_t mode = 0;
};

TEST_F(GeneratedClientCertificate, IsCreatedForTheOwnerOnlyEvenWithUmaskZero) {
  EXPECT_TRUE(created);
  EXPECT_EQ(mode, 0600u);
  const std::string shown = path.utf8_string();
  EXPECT_EQ(output,
            "Creating cert in " + shown + "\nCertificate " + shown + " generation complete.\n");
}

TEST_F(GeneratedClientCertificate, HoldsThePlainRsaKeyAndThenOneCertificate) {
  EXPECT_EQ(content.compare(0, kKeyBegin.size(), kKeyBegin), 0);
  EXPECT_EQ(content.find("ENCRYPTED"), std::string::npos);
  const std::size_t keyEnd = content.find(kKeyEnd);
  const std::size_t certificateBegin = content.find(kCertificateBegin);
  ASSERT_NE(keyEnd, std::string::npos);
  ASSERT_NE(certificateBegin, std::string::npos);
  EXPECT_EQ(certificateBegin, keyEnd + kKeyEnd.size());
  EXPECT_EQ(content.find(kCertificateBegin, certificateBegin + 1), std::string::npos);
}

TEST_F(GeneratedClientCertificate, KeyIsRsa4096WithExponent65537MatchingTheCertificate) {
  const Owned<EVP_PKEY> key = keyIn(content);
  const Owned<X509> certificate = certificateIn(content);
  ASSERT_TRUE(key);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);
  BIGNUM* raw = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &raw), 1);
  const Owned<BIGNUM> exponent(raw);
  EXPECT_EQ(BN_get_word(exponent.get()), 65537u);
  EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
}

TEST_F(GeneratedClientCertificate, CertificateHasTheFixedFields) {
  const Owned<X509> certificate = certificateIn(content);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(X509_get_version(certificate.get()), 2);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(certificate.get())), 5);
  EXPECT_EQ(onlyCommonName(X509_get_subject_name(certificate.get())), "CN");
  EXPECT_EQ(onlyCommonName(X509_get_issuer_name(certificate.get())), "CN");
  const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.get());
  const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
  EXPECT_EQ(ASN1_STRING_type(notBefore), V_ASN1_UTCTIME);
  EXPECT_EQ(ASN1_STRING_type(notAfter), V_ASN1_UTCTIME);
  EXPECT_EQ(timeText(notBefore), "020630120000Z");
  EXPECT_EQ(timeText(notAfter), "320630120000Z");
  EXPECT_EQ(utcSeconds(notBefore), utcSeconds(2002, 6, 30, 12));
  EXPECT_EQ(utcSeconds(notAfter), utcSeconds(2032, 6, 30, 12));
  EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
  EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);
}

TEST_F(GeneratedClientCertificate, DatesReadBackAsUtcTimes) {
  std::tm notBefore{};
  std::tm notAfter{};
  ASSERT_TRUE(readCertificateDates(content.data(), content.size(), notBefore, notAfter));
  EXPECT_EQ(utcSeconds(notBefore), utcSeconds(2002, 6, 30, 12));
  EXPECT_EQ(utcSeconds(notAfter), utcSeconds(2032, 6, 30, 12));
  EXPECT_EQ(notBefore.tm_year, 102);
  EXPECT_EQ(notBefore.tm_mon, 5);
  EXPECT_EQ(notBefore.tm_mday, 30);
  EXPECT_EQ(notAfter.tm_year, 132);
  EXPECT_EQ(notAfter.tm_hour, 12);
  EXPECT_EQ(notAfter.tm_min, 0);
  EXPECT_EQ(notAfter.tm_sec, 0);
}

TEST(ClientCertificate, LongCommonNameIsCutTo45Characters) {
  const TempDir directory;
  const wxString path = directory.file("client.pem");
  const std::string fifty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  ASSERT_EQ(fifty.size(), 50u);
  bool created = false;
  stdoutOf([&] { created = createClientCertificateOfSize(fifty, path, 2048); });
  ASSERT_TRUE(created);
  const Owned<X509> certificate = certificateIn(readBytes(path));
  ASSERT_TRUE(certificate);
  EXPECT_EQ(onlyCommonName(X509_get_subject_name(certificate.get())), fifty.substr(0, 45));
  EXPECT_EQ(onlyCommonName(X509_get_issuer_name(certificate.get())), fifty.substr(0, 45));
}

TEST(ClientCertificate, ReplacesAnOldFileWithAnOwnerOnlyOne) {
  const TempDir directory;
  const wxString path = directory.file("client.pem");
  writeBytes(path, "old");
  ASSERT_EQ(chmod(path.fn_str(), 0644), 0);
  bool created = false;
  stdoutOf([&] { created = createClientCertificateOfSize("CN", path, 2048); });
  ASSERT_TRUE(created);
  EXPECT_EQ(modeOf(path), 0600u);
  const std::string content = readBytes(path);
  EXPECT_EQ(content.compare(0, kKeyBegin.size(), kKeyBegin), 0);
  EXPECT_TRUE(certificateIn(content));
}

TEST(ClientCertificate, FileThatCannotBeCreatedFailsBeforeAnyKeyIsMade) {
  const TempDir directory;
  const wxString path = directory.file("missing/client.pem");
  const std::string shown = path.utf8_string();
  bool created = true;
  const std::string output = stdoutOf([&] { created = createClientCertificate("CN", path); });
  EXPECT_FALSE(created);
  EXPECT_FALSE(TempDir::exists(path));
  const std::string head = "Unable to create file " + shown + " ";
  EXPECT_EQ(output.compare(0, head.size(), head), 0) << output;
  const std::string tail = "\nCreating cert in " + shown + "\nCertificate allocation failure\r";
  ASSERT_GE(output.size(), tail.size());
  EXPECT_EQ(output.compare(output.size() - tail.size(), tail.size(), tail), 0) << output;
}

TEST(ClientCertificate, PathIsTheConfiguredOneOrBesideTheConfiguration) {
  struct Case {
    const char* configured;
    const char* configFile;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"/my/client.pem", "/etc/rmxu/rmxu.ini", "/my/client.pem"},
      {"relative.pem", "", "relative.pem"},
      {"", "/etc/rmxu/rmxu.ini", "/etc/rmxu/rmxu_client_cert.pem"},
      {"", "conf/rmxu.ini", "conf/rmxu_client_cert.pem"},
      {"", "/rmxu.ini", ""},
      {"", "rmxu.ini", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clientCertificatePath(c.configured, c.configFile), c.expected)
        << c.configured << " | " << c.configFile;
  }
}

// A person's own run makes a missing client certificate wherever the settings name it; for a
// sudo caller only the default file in the settings folder is made, and only when named so.
TEST(ClientCertificate, ForASudoCallerOnlyTheDefaultFileIsMadeWhenMissing) {
  using Missing = MissingClientCertificate;
  const wxString configFile = "/home/person/.Remoxa/rmxu.ini";
  const struct {
    const char* sudoUid;
    const char* configured;
    Missing expected;
  } cases[] = {
      {nullptr, "/etc/ssl/client.pem", Missing::Make},
      {"person", "/etc/ssl/client.pem", Missing::Make},
      {"1000", "", Missing::Make},
      {"1000", "/home/person/.Remoxa/rmxu_client_cert.pem", Missing::Make},
      {"1000", "/etc/ssl/client.pem", Missing::Refuse},
      {"1000", "/home/person/L/../victim.pem", Missing::Refuse},
      {"1000", "/home/person/.Remoxa/client.pem", Missing::Refuse},
      {"1000", "/home/person/.Remoxa/../.Remoxa/rmxu_client_cert.pem", Missing::Refuse},
  };
  for (const auto& c : cases) {
    const ScopedEnv sudoUser("SUDO_UID", c.sudoUid);
    const wxString path = clientCertificatePath(c.configured, configFile);
    EXPECT_EQ(missingClientCertificate(path, configFile), c.expected)
        << (c.sudoUid ? c.sudoUid : "(no sudo)") << " | " << c.configured;
  }
}

TEST(ClientCertificate, DatesOfAnythingButACertificateAreRefused) {
  const Owned<EVP_PKEY> key = smallKey();
  const Owned<X509> certificate = selfSigned(key.get(), "hub");
  const std::string pem = pemOf(certificate.get());
  const std::string keyOnly = pemOf([&](BIO* out) {
    PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  struct Case {
    const char* name;
    const char* data;
    std::size_t length;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"no text", nullptr, 0, "Unable to create mem_buf for cert!"},
      {"empty", "", 0, "Unable to read cert."},
      {"garbage", "not a certificate", 17, "Unable to read cert."},
      {"half a certificate", pem.data(), pem.size() / 2, "Unable to read cert."},
      {"a key alone", keyOnly.data(), keyOnly.size(), "Unable to read cert."},
  };
  for (const Case& c : cases) {
    std::tm notBefore{};
    std::tm notAfter{};
    bool read = true;
    const std::string output =
        stdoutOf([&] { read = readCertificateDates(c.data, c.length, notBefore, notAfter); });
    EXPECT_FALSE(read) << c.name;
    EXPECT_EQ(output, c.printed) << c.name;
  }
}

class HubPins : public testing::Test {
 protected:
  static constexpr const char* kSerial = "SER-1";

  wxString pinPath() const { return pins.pinPath(kSerial); }

  TempDir temp;
  wxString configFile = temp.file("settings/rmxu.ini");
  HubCertificatePins pins{configFile};
  Owned<X509> hub = hubCertificate("hub");
};

TEST_F(HubPins, DirectoryLiesBesideTheConfigurationFile) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/etc/rmxu/rmxu.ini", "/etc/rmxu/rmxucerts"},
      {"conf/rmxu.ini", "conf/rmxucerts"},
      {"/rmxu.ini", "/rmxucerts"},
      {"rmxu.ini", "rmxucerts"},
  };
  for (const auto& [configPath, expected] : cases) {
    EXPECT_EQ(HubCertificatePins(configPath).directory(), expected) << configPath;
  }
  EXPECT_EQ(pinPath(), temp.file("settings/rmxucerts/SER-1.pem"));
}

TEST_F(HubPins, FirstCertificateIsPinnedReadableByAll) {
  EXPECT_EQ(pins.checkOrPin(hub.get(), kSerial, true), "");
  EXPECT_EQ(readBytes(pinPath()), pemOf(hub.get()));
  EXPECT_EQ(modeOf(pinPath()), 0644u);
  EXPECT_EQ(namesIn(pins.directory()), std::set<std::string>{"SER-1.pem"});
}

TEST_F(HubPins, PinnedCertificateIsAcceptedAgain) {
  ASSERT_EQ(pins.checkOrPin(hub.get(), kSerial, true), "");
  const Owned<X509> sameAgain = certificateIn(pemOf(hub.get()));
  EXPECT_EQ(pins.checkOrPin(sameAgain.get(), kSerial, true), "");
  EXPECT_EQ(pins.checkOrPin(sameAgain.get(), kSerial, false), "");
}

TEST_F(HubPins, OtherCertificateIsRefusedAndThePinKept) {
  ASSERT_EQ(pins.checkOrPin(hub.get(), kSerial, true), "");
  const Owned<X509> other = hubCertificate("hub");
  EXPECT_EQ(pins.checkOrPin(other.get(), kSerial, true),
            "Cert DOES NOT match previous connection cert");
  EXPECT_EQ(readBytes(pinPath()), pemOf(hub.get()));
}

TEST_F(HubPins, UnknownHubIsRefusedWithoutAutoRegistration) {
  EXPECT_EQ(pins.checkOrPin(hub.get(), kSerial, false), "No cert for server SER-1");
  EXPECT_FALSE(TempDir::exists(pinPath()));
}

// Every hub whose serial reads as empty would share the one pin ".pem": none is pinned, and a
// ".pem" left from before, even holding the hub's own certificate, lets none in.
TEST_F(HubPins, HubWithoutASerialIsRefusedAndNothingIsPinned) {
  const wxString unnamedPin = pins.directory() + "/.pem";
  for (const bool autoRegister : {true, false}) {
    EXPECT_EQ(pins.checkOrPin(hub.get(), "", autoRegister),
              "Hub gave no usable serial, so its certificate cannot be pinned")
        << autoRegister;
    EXPECT_FALSE(TempDir::exists(unnamedPin));
  }
  fs::create_directories(pins.directory().fn_str().data());
  writeBytes(unnamedPin, pemOf(hub.get()));
  EXPECT_EQ(pins.checkOrPin(hub.get(), "", true),
            "Hub gave no usable serial, so its certificate cannot be pinned");
}

TEST_F(HubPins, MissingCertificateIsRefused) {
  EXPECT_EQ(pins.checkOrPin(nullptr, kSerial, true), "Server did not provide certificate!");
  EXPECT_FALSE(TempDir::exists(pinPath()));
}

TEST_F(HubPins, DamagedPinIsRefusedAndLeftAsItWas) {
  const std::string pem = pemOf(hub.get());
  const std::vector<std::string> damaged = {"garbage", "", pem.substr(0, pem.size() / 2),
                                            "-----BEGIN CERTIFICATE-----\nAAAA\n"
                                            "-----END CERTIFICATE-----\n"};
  fs::create_directories(pins.directory().fn_str().data());
  for (const std::string& bytes : damaged) {
    writeBytes(pinPath(), bytes);
    CapturingLog log;
    EXPECT_NE(pins.checkOrPin(hub.get(), kSerial, true).find("Invalid Hub Cert"), wxString::npos)
        << bytes;
    EXPECT_TRUE(log.contains(pinPath())) << bytes;
    EXPECT_EQ(readBytes(pinPath()), bytes);
  }
  EXPECT_EQ(namesIn(pins.directory()), std::set<std::string>{"SER-1.pem"});
}

// Run as root through sudo, the pins lie in the home of the person who ran sudo: a link in a
// pin's place is not followed (even to the hub's own certificate), and a named pipe there is
// not waited on; either refuses the hub and stays as it is.
TEST_F(HubPins, ALinkOrANamedPipeInThePinsPlaceRefusesTheHubWithoutWaiting) {
  fs::create_directories(pins.directory().fn_str().data());
  const wxString elsewhere = temp.file("hub.pem");
  writeBytes(elsewhere, pemOf(hub.get()));
  ASSERT_EQ(symlink(elsewhere.fn_str(), pinPath().fn_str()), 0);
  EXPECT_NE(pins.checkOrPin(hub.get(), kSerial, true).find("Invalid Hub Cert"), wxString::npos);
  EXPECT_TRUE(fs::is_symlink(pinPath().fn_str().data()));
  ASSERT_EQ(unlink(pinPath().fn_str()), 0);

  ASSERT_TRUE(makePipe(pinPath().ToStdString()));
  wxString answer;
  EXPECT_TRUE(finishesWithoutWaitingOnPipe(pinPath().ToStdString(),
                                           [&] { answer = pins.checkOrPin(hub.get(), kSerial, true); }));
  EXPECT_NE(answer.find("Invalid Hub Cert"), wxString::npos) << answer;
  EXPECT_EQ(namesIn(pins.directory()), std::set<std::string>{"SER-1.pem"});
}

TEST_F(HubPins, SerialsNeverNameAPathOutsideTheDirectory) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a/../b", "a0..0b.pem"},           {"..", "0..pem"}, {".", "0.pem"}, {"x\\y", "x0y.pem"},
      {"/etc/passwd", "0etc0passwd.pem"},
  };
  std::set<std::string> expectedNames;
  for (const auto& [serial, expected] : cases) {
    EXPECT_EQ(pins.checkOrPin(hub.get(), serial, true), "") << serial;
    const fs::path pin = fs::weakly_canonical(pins.pinPath(serial).fn_str().data());
    EXPECT_EQ(pin.parent_path().string(), fs::canonical(pins.directory().fn_str().data()).string())
        << serial;
    EXPECT_EQ(pin.filename().string(), expected) << serial;
    EXPECT_TRUE(fs::is_regular_file(pin)) << serial;
    expectedNames.insert(expected);
  }
  EXPECT_EQ(namesIn(pins.directory()), expectedNames);
  EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"settings"});
  EXPECT_EQ(namesIn(temp.file("settings")), std::set<std::string>{"rmxucerts"});
}

TEST_F(HubPins, DirectoryIsCreatedWithItsParentsOpenToAllUnderAnyUmask) {
  {
    const ScopedUmask strict(077);
    ASSERT_EQ(pins.checkOrPin(hub.get(), kSerial, true), "");
  }
  EXPECT_EQ(modeOf(temp.file("settings")), 0755u);
  EXPECT_EQ(modeOf(pins.directory()), 0755u);
  EXPECT_EQ(modeOf(pinPath()), 0644u);
}

TEST_F(HubPins, PinThatCannotBeWrittenIsReported) {
  fs::create_directories(temp.file("settings").fn_str().data());
  writeBytes(pins.directory(), "not a directory");
  EXPECT_EQ(pins.checkOrPin(hub.get(), kSerial, true), "Unable to save cert for server SER-1");
  EXPECT_EQ(readBytes(pins.directory()), "not a directory");
}

}  // namespace
