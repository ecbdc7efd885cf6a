#pragma once
// Protection of secrets (the MQTT password, the WireGuard configuration) at
// rest for the current user.
//
// On Linux a secret is sealed with XChaCha20-Poly1305 under a random 32-byte
// key kept in the file "secret.key" of the local folder (mode 0600, created on
// first use). The stored form is "sealed:" followed by standard Base64 of the
// nonce and the ciphertext, so it is never confused with the "dpapi:" form of
// Windows.
//
// On Windows a secret is protected with DPAPI (CryptProtectData) for the
// current user, with the program's fixed entropy; the stored form is "dpapi:"
// followed by standard Base64 of the blob. Each system reads the other's form
// as of no known form.
#include <string>

#include "core/result.h"

namespace tallox::platform {

inline constexpr const char* kSealedPrefix = "sealed:";
inline constexpr const char* kDpapiPrefix = "dpapi:";

// Seals text for this user. Errors: the key file cannot be read or created.
Result<std::string> protect(const std::string& localDir, const std::string& text);

// Opens a sealed text. Errors: "neznámý formát" (through T) for a text of no
// known form; a Base64 error; a text sealed under another key or altered.
Result<std::string> unprotect(const std::string& localDir, const std::string& text);

}  // namespace tallox::platform
