/*
 * Starts a Mosquitto broker for tests and speaks just enough MQTT to subscribe to it. Broker
 * writes a config, plus a password file when users are given, into its temporary folder, then
 * launches the binary, directly or through a command prefix. It counts as ready once the port
 * accepts connections, or, with a prefix, once its output says "running". Subscriber sends CONNECT
 * and SUBSCRIBE and checks both acknowledgements; next decodes PUBLISH packets, and drain, waitFor
 * and retainedMessages build on it.
 */
#include "support/broker.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "ha/mqtt.h"
#include "platform/net.h"

namespace tallox::test {

namespace {

// Takes the first of the two installed paths that is executable; otherwise returns the bare name,
// which is then looked up through PATH.
std::string mosquittoBinary() {
  for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "mosquitto";
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. The socket is
// closed before returning, so the port is only known free at that moment. Returns 0 when bind or
// getsockname fails.
int freeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// Each attempt may take up to 500 ms to dial and is followed by a 30 ms pause. An attempt begun
// just before the deadline can therefore run past it.
bool waitAccepting(const std::string& host, int port, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto c = platform::dialTCP(host + ":" + std::to_string(port), std::chrono::milliseconds(500));
    if (c) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

Broker::Broker() : Broker(Options{}) {}

Broker::Broker(Options opt) : opt_(std::move(opt)) {
  // The port is fixed here, once, so stop followed by start listens on the same port again.
  if (opt_.port == 0) opt_.port = freeLoopbackPort();
  start();
}

Broker::~Broker() {
  stop();
}

bool Broker::start() {
  std::ofstream conf(dir_ / "mosquitto.conf");
  conf << "listener " << opt_.port << " " << opt_.host << "\n"
       << "persistence false\n"
       << "user root\n"  // stays the user that started it (ignored unless root)
       << "log_dest stderr\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  if (opt_.users.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    // the password file in mosquitto's own hashed form, made with its tool
    std::filesystem::path pw = dir_ / "passwords";
    // Creates or empties the password file before mosquitto_passwd -b adds each user to it.
    std::ofstream(pw).close();
    for (const auto& [user, pass] : opt_.users) {
      runToEnd({"/usr/bin/mosquitto_passwd", "-b", pw.string(), user, pass}, {},
               dir_ / "passwd.err", 10000);
    }
    conf << "allow_anonymous false\npassword_file " << pw.string() << "\n";
  }
  conf.close();
  std::vector<std::string> args = opt_.prefix;
  args.push_back(mosquittoBinary());
  args.push_back("-c");
  args.push_back((dir_ / "mosquitto.conf").string());
  proc_ =
      std::make_unique<Program>(args, std::map<std::string, std::string>{}, dir_ / "mosquitto.log");
  // Behind a prefix such as a namespace entry, the port may be unreachable from this process, so
  // readiness comes from the broker's own output instead.
  ok_ = opt_.prefix.empty() ? waitAccepting(opt_.host, opt_.port, std::chrono::seconds(10))
                            : proc_->waitForErr("running", 10000);
  return ok_;
}

void Broker::stop() {
  // Calling this when nothing is running does nothing. Afterwards ok() is false until start
  // succeeds.
  if (!proc_) return;
  proc_->signal(SIGTERM);
  proc_->wait(10000);
  proc_.reset();
  ok_ = false;
}

std::string Broker::log() const {
  return readFile(dir_ / "mosquitto.log");
}

// --- subscriber ----------------------------------------------------------------------

struct Subscriber::Impl {
  std::shared_ptr<platform::Conn> conn;
  std::unique_ptr<mqttReader> reader;
};

Subscriber::Subscriber(const std::string& host, int port, const std::vector<std::string>& filters,
                       const std::string& clientID)
    : impl_(std::make_unique<Impl>()) {
  auto c = platform::dialTCP(host + ":" + std::to_string(port), std::chrono::seconds(5));
  if (!c) {
    problem_ = c.error().message();
    return;
  }
  impl_->conn = std::move(*c);
  impl_->reader = std::make_unique<mqttReader>(impl_->conn);
  auto deadline = platform::Clock::now() + std::chrono::seconds(5);
  // This single 5 s deadline covers both the CONNACK and the SUBACK reads below.
  impl_->conn->SetReadDeadline(deadline);
  if (Error e = impl_->conn->Write(mqttConnectPacket(clientID, "", "", std::nullopt, 0))) {
    problem_ = e.message();
    return;
  }
  uint8_t first = 0;
  std::string body;
  // A CONNACK has first byte 0x20, and body[1] is its return code, where 0 means accepted.
  if (Error e = impl_->reader->readPacket(first, body);
      e || first != 0x20 || body.size() < 2 || body[1] != 0) {
    problem_ = "no CONNACK from the broker";
    return;
  }
  // The SUBSCRIBE body starts with packet id 1 as two bytes. Each filter follows as a
  // length-prefixed string plus a requested QoS byte of 0.
  std::string sub{0, 1};  // packet id 1
  for (const std::string& f : filters) sub += mqttStr(f) + std::string(1, '\0');
  if (Error e = impl_->conn->Write(mqttPacket(0x82, sub))) {
    problem_ = e.message();
    return;
  }
  // Only the packet type is checked; the per-filter return codes in the SUBACK are not inspected.
  if (Error e = impl_->reader->readPacket(first, body); e || first != 0x90) {
    problem_ = "no SUBACK from the broker";
  }
}

Subscriber::~Subscriber() {
  if (impl_->conn) impl_->conn->Close();
}

std::optional<Message> Subscriber::next(std::chrono::milliseconds limit) {
  if (!ok()) return std::nullopt;
  impl_->conn->SetReadDeadline(platform::Clock::now() + limit);
  for (;;) {
    uint8_t first = 0;
    std::string body;
    if (Error e = impl_->reader->readPacket(first, body)) return std::nullopt;
    // Packets that are not PUBLISH (type 3 in the high nibble) are skipped, and so are bodies too
    // short to hold a topic length.
    if ((first >> 4) != 3 || body.size() < 2) continue;
    size_t tlen = (static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1]);
    int qos = (first >> 1) & 3;
    // The topic length is big-endian, and for QoS above 0 a two-byte packet id follows the topic.
    // Example: body "\0\x03a/bhi" at QoS 0 gives tlen 3 and at 5, so the topic is "a/b" and the
    // payload is "hi".
    size_t at = 2 + tlen + (qos ? 2 : 0);
    if (at > body.size()) continue;
    return Message{body.substr(2, tlen), body.substr(at), (first & 1) != 0};
  }
}

std::vector<Message> Subscriber::drain(std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds limit) {
  std::vector<Message> out;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Each call waits at most `quiet`, so a silent gap ends the loop. `limit` is checked only
    // between messages.
    auto m = next(quiet);
    if (!m) break;
    out.push_back(std::move(*m));
  }
  return out;
}

std::optional<Message> Subscriber::waitFor(const std::string& topic, const std::string& payload,
                                           std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The remaining time is recomputed on every round, so non-matching messages use up the budget.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto m = next(left);
    if (!m) return std::nullopt;
    if (m->topic == topic && (payload.empty() || m->payload == payload)) return m;
  }
}

std::map<std::string, std::string> retainedMessages(const std::string& host, int port,
                                                    const std::string& filter) {
  Subscriber s(host, port, {filter}, "tallox-test-retained");
  std::map<std::string, std::string> out;
  for (const Message& m : s.drain()) {
    // Non-retained messages are ignored, and a later retained message on the same topic overwrites
    // an earlier one.
    if (m.retain) out[m.topic] = m.payload;
  }
  return out;
}

}  // namespace tallox::test
