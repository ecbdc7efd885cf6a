// libFuzzer target: the WireGuard texts a user or the program gives. The
// pasted peer configuration (parseWGConf), its device configuration text on
// a real device, and a device configuration text read as it is (IpcSet).
// Invariants: a configuration that is read has the keys in their 64-digit
// form, an MTU within its range and a keep-alive above zero; a refused device
// text leaves the device's state text as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wg/device.h"
#include "wg/wg.h"

namespace {

bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto c = tallox::parseWGConf(text)) {
    if (!hex64(c->PrivateKey) || !hex64(c->PublicKey)) std::abort();
    if (!c->PSK.empty() && !hex64(c->PSK)) std::abort();
    if (c->MTU < 576 || c->MTU > 9000 || c->Keepalive <= 0) std::abort();
    if (c->Addresses.empty() || c->AllowedIPs.empty() || c->Endpoint.empty()) std::abort();
    tallox::wg::Device dev({});
    (void)dev.IpcSet(tallox::deviceConfigText(*c, "127.0.0.1:51820"));
  }
  tallox::wg::Device dev({});
  const std::string before = dev.IpcGet();
  if (dev.IpcSet(text) && dev.IpcGet() != before) std::abort();
  (void)tallox::lastHandshakeOf(text);
  return 0;
}
