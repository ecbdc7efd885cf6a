// The parts of the network interface that need no system call.
#include <charconv>

#include "platform/net.h"

namespace tallox::platform {

// For "[::1]:8080" the search for "]:" finds index 4, so the host is the text between the brackets
// ("::1") and the port starts at index 6.
bool splitHostPort(const std::string& address, std::string& host, std::string& port) {
  if (!address.empty() && address[0] == '[') {
    size_t end = address.find("]:");
    if (end == std::string::npos) return false;
    host = address.substr(1, end - 1);
    port = address.substr(end + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // Splitting "a:b:80" at its last colon leaves "a:b" as the host; a colon left there means an
    // unbracketed IPv6 address, which is refused.
    if (host.find(':') != std::string::npos) return false;
  }
  return !port.empty();
}

std::optional<uint16_t> parsePort(const std::string& port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  auto [stop, ec] = std::from_chars(port.data(), end, value);
  // The check stop != end rejects trailing text such as "80x"; a number too large for unsigned
  // sets ec.
  if (port.empty() || ec != std::errc() || stop != end || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace tallox::platform
