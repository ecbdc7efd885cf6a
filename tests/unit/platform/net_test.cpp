// "host:port" texts as the dialers, the UDP socket and the tunnel read them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net.h"

namespace tallox::platform {
namespace {

// Each case gives the text, whether it splits, and the expected host and port. A bracketed IPv6
// host comes back without its brackets, and an empty host still splits.
TEST(HostPort, SplitsNamesAddressesAndBracketedIPv6) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"broker.lan:1883", true, "broker.lan", "1883"},
      {"192.168.1.10:51820", true, "192.168.1.10", "51820"},
      {"[fd00::5]:1883", true, "fd00::5", "1883"},
      {"[::1]:8", true, "::1", "8"},
      {":1883", true, "", "1883"},  // no host: the dialer's own error
      {"broker.lan", false, "", ""},
      {"broker.lan:", false, "", ""},
      {"fd00::5", false, "", ""},  // bare IPv6: where would the port be?
      {"fd00::5:1883", false, "", ""},
      {"[fd00::5]", false, "", ""},
      {"[fd00::5]:", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::string host, port;
    // ASSERT stops the loop at the first wrong verdict. Host and port are compared only for texts
    // that split, so failing cases leave them unchecked.
    ASSERT_EQ(splitHostPort(c.address, host, port), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

// A port must be plain decimal digits, with no sign, space or hex prefix, and at most 65535. An
// overlong digit string fails rather than wrapping round.
TEST(HostPort, PortsAreDecimalNumbersUpTo65535) {
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"0", 0},
      {"1883", 1883},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"+80", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"0x50", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsePort(text), want);
  }
}

}  // namespace
}  // namespace tallox::platform
