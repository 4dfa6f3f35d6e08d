#include "PasswordProtector.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "core/AtomicFileReplacement.h"
#include "core/UniqueDescriptor.h"
#include "core/Utf8Text.h"

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr mode_t kKeyMode = S_IRUSR | S_IWUSR;

// Wiped when it goes, so the key does not linger in freed memory.
struct SecretKey {
  unsigned char bytes[kKeyBytes] = {};
  SecretKey() = default;
  SecretKey(const SecretKey& other) { std::memcpy(bytes, other.bytes, kKeyBytes); }
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { OPENSSL_cleanse(bytes, kKeyBytes); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string fileSystemPath(const wxString& path) { return std::string(path.fn_str().data()); }

bool readWhole(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Nothing, with `missing` set, when there is no key file; nothing after an error log when
// there is one that cannot serve as the key. Opening never follows a link nor waits on a
// FIFO planted at the path.
std::optional<SecretKey> readKeyFile(const wxString& path, bool& missing) {
  const UniqueDescriptor file(open(fileSystemPath(path).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const int openError = file.get() < 0 ? errno : 0;
  missing = openError == ENOENT;
  if (missing) return std::nullopt;
  struct stat status {};
  if (openError != 0 && openError != ELOOP) {
    wxLogError("Cannot read the device password key %s: %s", path, std::strerror(openError));
    return std::nullopt;
  }
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    wxLogError("The device password key %s is not a regular file", path);
    return std::nullopt;
  }
  if (status.st_size != static_cast<off_t>(kKeyBytes)) {
    wxLogError("The device password key %s holds %lld bytes instead of %zu", path,
               static_cast<long long>(status.st_size), kKeyBytes);
    return std::nullopt;
  }
  SecretKey key;
  if (!readWhole(file.get(), key.bytes, kKeyBytes)) {
    wxLogError("Cannot read the device password key %s", path);
    return std::nullopt;
  }
  return key;
}

// The key is written whole to a temporary file beside it and then linked to its name, which
// fails when the name exists: of two processes making it at once one wins, and the other
// (like any reader) never meets a half-written key, but reads the winner's. Made through the
// settings folder's descriptor as the settings file is, it goes to a sudo caller as that file
// does, so that their own later runs can open what this one sealed.
std::optional<SecretKey> createKeyFile(const wxString& path) {
  SecretKey key;
  if (RAND_bytes(key.bytes, kKeyBytes) != 1) {
    wxLogError("Cannot make random bytes for the device password key");
    return std::nullopt;
  }
  AtomicFileReplacement file(path, kKeyMode);
  bool present = false;
  if (file.write(key.bytes, kKeyBytes) && file.commitUnlessPresent(present)) return key;
  if (present) {
    bool missing = false;
    return readKeyFile(path, missing);
  }
  wxLogError("Cannot create the device password key %s: %s", path, file.error());
  return std::nullopt;
}

std::string encodeBase64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Strict: the OpenSSL decoder would also take blanks around the text and say nothing of the
// padding, and only the exact form `encodeBase64` writes may count as sealed.
std::optional<std::string> decodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!inAlphabet) return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

std::optional<std::string> seal(const SecretKey& key, const std::string& plain) {
  std::string sealed(kIvBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(out, kIvBytes) != 1) return std::nullopt;
  const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  const bool ok =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, out) == 1 &&
      EVP_EncryptUpdate(context.get(), out + kIvBytes, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out + kIvBytes + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagBytes,
                          out + kIvBytes + plain.size()) == 1;
  if (!ok) return std::nullopt;
  return sealed;
}

// Nothing unless the tag proves that this key sealed these very bytes, which hold at least an
// IV and a tag.
std::optional<std::string> unseal(const SecretKey& key, std::string sealed) {
  auto* in = reinterpret_cast<unsigned char*>(sealed.data());
  const std::size_t cipherSize = sealed.size() - kIvBytes - kTagBytes;
  std::string plain(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  const bool ok =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, in) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &length, in + kIvBytes, static_cast<int>(cipherSize)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagBytes,
                          in + kIvBytes + cipherSize) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace

PasswordProtector::PasswordProtector(const wxString& configDirectory)
    : keyPath(configDirectory + "/" + kKeyFileName) {}

std::optional<wxString> PasswordProtector::encrypt(const wxString& password) const {
  bool missing = false;
  const std::optional<SecretKey> found = readKeyFile(keyPath, missing);
  const std::optional<SecretKey> key = missing ? createKeyFile(keyPath) : found;
  if (!key) return std::nullopt;
  // Its encoding would be empty: an empty password would be saved in its place.
  const std::optional<std::string> utf8 = utf8FromText(password);
  if (!utf8) {
    wxLogError("A device password holds a character that has no UTF-8 form");
    return std::nullopt;
  }
  const std::optional<std::string> sealed = seal(*key, *utf8);
  if (!sealed) {
    wxLogError("The cipher failed to protect a device password");
    return std::nullopt;
  }
  return wxString::FromAscii(encodeBase64(*sealed).c_str());
}

PasswordProtector::Opening PasswordProtector::decrypt(const wxString& field) const {
  const Opening notSealed{Opening::Outcome::NotSealed, wxString()};
  if (!field.IsAscii()) return notSealed;
  const std::optional<std::string> sealed = decodeBase64(field.ToStdString());
  if (!sealed || sealed->size() < kIvBytes + kTagBytes) return notSealed;
  bool missing = false;
  const std::optional<SecretKey> key = readKeyFile(keyPath, missing);
  if (missing) return notSealed;
  if (!key) return {Opening::Outcome::KeyUnavailable, wxString()};
  const std::optional<std::string> plain = unseal(*key, *sealed);
  if (!plain) return notSealed;
  return {Opening::Outcome::Opened, textFromUtf8OrEmpty(*plain)};
}
