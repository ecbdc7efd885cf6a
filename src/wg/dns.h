#pragma once
// A small DNS client's messages: the query for the addresses of one name and
// the reading of its answer (the tunnel resolves names through its own DNS
// servers, since the in-process stack has no resolver).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/net.h"

namespace tallox::wg {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAAAA = 28;

// A recursive query for the records of `type` of `name` (a trailing dot is
// allowed). Errors: "invalid name %q" for an empty label, a label over 63
// bytes or a name over 253 bytes.
Result<std::string> dnsQuery(uint16_t id, std::string_view name, uint16_t type);

// Whether a message is the answer to the query with this id (the check before
// its content is read).
bool dnsAnswers(std::string_view msg, uint16_t id);

// The addresses of `type` in the answer, in its order. Errors: "malformed DNS
// answer", "no such host" (the name does not exist), "DNS server failure
// (code %d)", and "no address" when the answer holds none.
Result<std::vector<platform::IPAddr>> dnsAddresses(std::string_view msg, uint16_t id,
                                                   uint16_t type);

}  // namespace tallox::wg
