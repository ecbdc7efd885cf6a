// Secrets on Windows: the data protection API (DPAPI) of the current user.
#include "platform/windows/win_util.h"
// after windows.h
#include <dpapi.h>
#include <sodium.h>

#include <cstring>

#include "core/i18n.h"
#include "platform/secrets.h"

namespace tallox::platform {

namespace {

// The optional entropy bound into every blob of this program, the same in
// every installation: changing it makes every stored secret unreadable.
constexpr char kEntropy[] = "Tallox-secrets-2024";
// Pins the entropy at 19 bytes without its terminating null, so an edit that changes its length
// stops the build.
static_assert(sizeof kEntropy - 1 == 19);

// Both protect and unprotect build the entropy here, so the two calls always pass the very same
// bytes.
DATA_BLOB entropyBlob() {
  DATA_BLOB b;
  b.cbData = sizeof kEntropy - 1;
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
  return b;
}

// sodium_base64_encoded_len counts a terminating null, so the string is cut back to the text that
// sodium_bin2base64 wrote.
std::string base64(const unsigned char* data, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

// The first argument is unused: the blob is bound to the current user and the entropy alone, and
// CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
Result<std::string> protect(const std::string&, const std::string& text) {
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(text.size());
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(text.data()));
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return fail(win::errorText(GetLastError()));
  }
  std::string b64 = base64(out.pbData, out.cbData);
  // DPAPI allocates the output blob itself, so it is released with LocalFree once encoded.
  LocalFree(out.pbData);
  return std::string(kDpapiPrefix) + b64;
}

Result<std::string> unprotect(const std::string&, const std::string& text) {
  std::string prefix = kDpapiPrefix;
  // A text without the prefix, an empty or shorter one included, is rejected before any decoding.
  if (text.compare(0, prefix.size(), prefix) != 0) return fail(T("neznámý formát"));
  std::string b64 = text.substr(prefix.size());
  // Decoding never yields more bytes than base64 characters, so this is room enough; len receives
  // the real count.
  std::string blob(b64.size(), '\0');
  size_t len = 0;
  // No characters are ignored, so a line break or space inside the text fails the decoding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), b64.data(),
                        b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("illegal base64 data");
  }
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(len);
  in.pbData = reinterpret_cast<BYTE*>(blob.data());
  DATA_BLOB entropy = entropyBlob();
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    // A blob made with other entropy fails here as well.
    return fail(win::errorText(GetLastError()));
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace tallox::platform
