#pragma once
// Keys and byte texts of the tunnel's tests.
#include <string>

namespace tallox::test {

// A key pair for tests: private and public key as 64 hexadecimal digits and
// the private key in base64 as configuration files write it.
struct TestKeys {
  std::string privHex, pubHex, privB64, pubB64;
  static TestKeys fromSeed(unsigned char seed);
};

std::string base64(const std::string& bytes);
std::string hexToBytes(const std::string& hex);

}  // namespace tallox::test
