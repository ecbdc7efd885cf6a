// libFuzzer target: every datagram the network can send to the tunnel's
// device, and the DNS answers its lookup reads. Two devices of ours have a
// session (made once, in process, on a fixed clock); the input is handed to
// the responder as a datagram, either as it is or as one of the real
// messages of that session with the input laid over it, so that the fuzzer
// reaches the stages behind the MACs and the decryption. Afterwards the
// session must still carry a packet. The input is also read as the answer to
// a DNS query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "wg/device.h"
#include "wg/dns.h"
#include "wg/noise.h"

namespace {

using namespace tallox;

const char* kPrivA = "c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669";
const char* kPrivB = "a8f8f5e37c4a3eddbd8c3a61fc0c5e2cbbbf0e6ea6b1f5f26ac2c7a2b61c4b71";

std::string pubOf(const char* hex) {
  wg::Key k{};
  wg::fromHex(hex, k);
  return wg::toHex(wg::publicKey(k));
}

std::string ipv4(const std::string& payload) {
  std::string p(20, '\0');
  p[0] = 0x45;
  p[2] = static_cast<char>((20 + payload.size()) >> 8);
  p[3] = static_cast<char>((20 + payload.size()) & 0xff);
  p[12] = 10, p[15] = 2;  // 10.0.0.2
  p[16] = 10, p[19] = 1;  // 10.0.0.1
  return p + payload;
}

struct Session {
  int64_t mono = 1000'000'000'000;
  std::deque<std::pair<bool, std::string>> queue;  // to b?, bytes
  std::vector<std::string> samples;                // every real message of the session
  bool sampling = true;                            // until the session stands
  size_t deliveredToB = 0;
  std::unique_ptr<wg::Device> a, b;
  const wg::UDPAddr addrA{*platform::parseIP("127.0.0.1"), 1000};
  const wg::UDPAddr addrB{*platform::parseIP("127.0.0.1"), 2000};

  wg::DeviceHooks hooks(bool isA) {
    wg::DeviceHooks h;
    h.send = [this, isA](const wg::UDPAddr&, std::string_view bytes) {
      queue.emplace_back(isA, std::string(bytes));
      if (sampling) samples.emplace_back(bytes);
    };
    h.deliver = [this, isA](std::string_view) { deliveredToB += !isA; };
    h.clock = {[this] { return mono; }, [this] { return mono + 1'700'000'000'000'000'000; }};
    return h;
  }
  void pump() {
    while (!queue.empty()) {
      auto [toB, bytes] = queue.front();
      queue.pop_front();
      if (toB) {
        b->Receive(bytes, addrA);
      } else {
        a->Receive(bytes, addrB);
      }
    }
  }
  Session() {
    a = std::make_unique<wg::Device>(hooks(true));
    b = std::make_unique<wg::Device>(hooks(false));
    (void)a->IpcSet("private_key=" + std::string(kPrivA) + "\npublic_key=" + pubOf(kPrivB) +
                    "\nendpoint=127.0.0.1:2000\nallowed_ip=0.0.0.0/0\n");
    (void)b->IpcSet("private_key=" + std::string(kPrivB) + "\npublic_key=" + pubOf(kPrivA) +
                    "\nallowed_ip=10.0.0.2/32\n");
    a->Up();
    b->Up();
    a->SendPacket(ipv4("hello"));
    pump();
    a->SendPacket(ipv4("more"));
    pump();
    if (deliveredToB != 2) std::abort();
    // a rekey that meets b under load: a cookie reply, then an initiation
    // with mac2, for the samples
    b->forceUnderLoad(true);
    mono += 130'000'000'000;
    a->SendPacket(ipv4("again"));
    pump();
    b->forceUnderLoad(std::nullopt);
    mono += 6'000'000'000;
    a->RunTimers();
    pump();
    a->SendPacket(ipv4("fresh"));
    pump();
    if (deliveredToB != 4) std::abort();
    // the clock stands still from here: no key ages during the fuzzing
    sampling = false;
  }
};

Session& session() {
  static Session* s = new Session;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session& s = session();
  std::string datagram(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] >= 0xf0) {
    // one of the real messages with the rest of the input laid over it
    std::string base = s.samples[data[0] % s.samples.size()];
    for (size_t i = 1; i < size && i - 1 < base.size(); ++i)
      base[i - 1] ^= static_cast<char>(data[i]);
    datagram = base;
  }
  s.b->Receive(datagram, s.addrA);
  s.pump();
  s.b->RunTimers();
  s.pump();

  // the DNS answer reader on the same bytes
  if (size >= 2) {
    const auto id = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const std::string_view msg(reinterpret_cast<const char*>(data), size);
    if (wg::dnsAnswers(msg, id))
      (void)wg::dnsAddresses(msg, id, size % 2 ? wg::kTypeA : wg::kTypeAAAA);
  }

  // the session still carries packets: a fresh one from a arrives
  const size_t delivered = s.deliveredToB;
  s.a->SendPacket(ipv4("check"));
  s.pump();
  if (s.deliveredToB != delivered + 1) std::abort();
  return 0;
}
