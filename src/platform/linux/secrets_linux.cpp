/*
 * Seals and opens short secrets with XChaCha20-Poly1305 under a per-user key kept in secret.key in
 * the given local folder. protect puts a random nonce before the ciphertext, encodes the result in
 * standard Base64 and adds kSealedPrefix in front. unprotect checks the prefix, decodes, splits
 * off the nonce and authenticates using the same context string as additional data. Both functions
 * load the key, which is created on first use. keyMu serialises loading within one process, and
 * O_EXCL settles a race between processes.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "platform/fileio.h"
#include "platform/secrets.h"

namespace tallox::platform {

namespace {

constexpr size_t kKeyLen = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceLen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// Bound into every sealed text so that a blob of another program never opens.
constexpr const char* kContext = "Tallox-secret-v1.2";

std::mutex keyMu;

Error initSodium() {
  // The static runs sodium_init once per process; a negative result is remembered and fails every
  // later call.
  static const int rc = sodium_init();
  if (rc < 0) return Error("libsodium: init failed");
  return {};
}

// Reads the key file, creating it with a fresh random key when missing.
Result<std::vector<unsigned char>> loadKey(const std::string& localDir) {
  std::lock_guard<std::mutex> lk(keyMu);
  std::string path = localDir + "/secret.key";
  auto bytes = readFileBytes(path);
  if (bytes) {
    // A key file of the wrong size is reported and never replaced, because texts sealed with the
    // old key could no longer be opened.
    if (bytes->size() != kKeyLen) return fail(format("%s: damaged key file", path));
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
  }
  std::vector<unsigned char> key(kKeyLen);
  randombytes_buf(key.data(), key.size());
  // O_EXCL: never replace a key that another process has just made
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process created the file first, so its key is used if it is complete; a file it is
    // still writing may be short, and this call then fails.
    if (errno == EEXIST) {
      auto again = readFileBytes(path);
      if (again && again->size() == kKeyLen) {
        return std::vector<unsigned char>(again->begin(), again->end());
      }
    }
    return fail(format("open %s: %s", path, std::strerror(errno)));
  }
  ssize_t n = ::write(fd, key.data(), key.size());
  // The key must reach the disk before anything is sealed with it.
  bool ok = n == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return fail(format("write %s: %s", path, std::strerror(errno)));
  }
  return key;
}

}  // namespace

Result<std::string> protect(const std::string& localDir, const std::string& text) {
  if (Error e = initSodium()) return fail(e);
  auto key = loadKey(localDir);
  if (!key) return fail(key.error());
  // Leaves room for the nonce, for the ciphertext (as long as the text) and for the 16-byte tag.
  std::vector<unsigned char> blob(kNonceLen + text.size() +
                                  crypto_aead_xchacha20poly1305_ietf_ABYTES);
  randombytes_buf(blob.data(), kNonceLen);
  unsigned long long clen = 0;
  // The nonce is random for each call; it sits at the start of blob, and unprotect reads it from
  // there.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      blob.data() + kNonceLen, &clen, reinterpret_cast<const unsigned char*>(text.data()),
      text.size(), reinterpret_cast<const unsigned char*>(kContext), std::strlen(kContext), nullptr,
      blob.data(), key->data());
  blob.resize(kNonceLen + clen);
  std::string b64(sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), blob.data(), blob.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // encoded_len counts the terminating NUL; this resize trims the string to the encoded text.
  b64.resize(std::strlen(b64.c_str()));
  return std::string(kSealedPrefix) + b64;
}

Result<std::string> unprotect(const std::string& localDir, const std::string& text) {
  std::string prefix = kSealedPrefix;
  // Text without the prefix is rejected before any key is loaded or created.
  if (text.compare(0, prefix.size(), prefix) != 0) return fail(T("neznámý formát"));
  if (Error e = initSodium()) return fail(e);
  std::string b64 = text.substr(prefix.size());
  // Decoded data is never longer than its Base64 text, so this buffer is large enough.
  std::vector<unsigned char> blob(b64.size());
  size_t len = 0;
  if (sodium_base642bin(blob.data(), blob.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("illegal base64 data");
  }
  // Anything shorter than nonce plus tag cannot be a sealed text; this check also keeps the size
  // subtraction below from wrapping.
  if (len < kNonceLen + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return fail("sealed text too short");
  }
  auto key = loadKey(localDir);
  if (!key) return fail(key.error());
  std::string out(len - kNonceLen - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long mlen = 0;
  // Fails on a different key, on a changed blob or on a blob sealed with another context string.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(out.data()), &mlen, nullptr, blob.data() + kNonceLen,
          len - kNonceLen, reinterpret_cast<const unsigned char*>(kContext), std::strlen(kContext),
          blob.data(), key->data()) != 0) {
    return fail("sealed text cannot be opened with this user's key");
  }
  out.resize(mlen);
  return out;
}

}  // namespace tallox::platform
