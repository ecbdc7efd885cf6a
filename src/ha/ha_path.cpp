// The network path to the broker: direct on the home network or through the
// built-in tunnel, home recognised by the broker's hardware address; the
// connection set-up of every send.
#include <sodium.h>

#include <cctype>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "ha/ha.h"
#include "store/store.h"

namespace tallox {

namespace {

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

// This is an ASCII case-insensitive comparison, so a stored MAC in capitals still matches the
// lower-case text from arpMAC.
bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

constexpr const char* kHex = "0123456789abcdef";

}  // namespace

// Any change to these fields gives a new key, and a new key makes ensure drop the client and the
// tunnel. HomeMAC, Name, Scope and Enabled are not part of the key, so changing them keeps the
// connection.
std::string configKey(const HAConfig& cfg) {
  std::string text = format("%s|%d|%s|%s|%s|%s|%s", cfg.Host, cfg.Port, cfg.User, cfg.Password,
                            cfg.Mode, cfg.WGConf, cfg.Prefix);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // The high nibble comes first: a byte of 0x3A gives "3a", so 8 bytes give 16 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool same24(const platform::IPAddr& a, const platform::IPAddr& b) {
  return a.v4 && b.v4 && a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1] &&
         a.bytes[2] == b.bytes[2];
}

// ARP waits at most one second. Only the first six bytes of a longer answer are used.
Result<std::string> arpMAC(const platform::IPAddr& ip) {
  if (!ip.v4) return fail("jen IPv4");
  auto raw = platform::neighbourMAC(ip, std::chrono::milliseconds(1000));
  if (!raw) return fail(format("ARP: %v", raw.error()));
  if (raw->size() < 6) return fail(T("ARP: neplatná odpověď"));
  std::string out;
  for (int i = 0; i < 6; ++i) {
    if (i) out.push_back(':');
    auto b = static_cast<unsigned char>((*raw)[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The checks run in this order. A host that is not an IP, or that has no route, always goes
// through the tunnel. On the same /24 as the broker, the PC goes direct only when a remembered MAC
// equals the broker's current ARP answer. Otherwise the PC goes direct only when the tunnel
// config's own address shares the local address's /24, meaning the local side already holds that
// VPN address.
std::pair<bool, std::string> autoDirect(const HAConfig& cfg) {
  auto server = platform::parseIP(trimmed(cfg.Host));
  if (!server) return {false, T("adresa serveru není IP – použije se vestavěný WireGuard")};
  auto local = platform::localAddrTowards(*server);
  if (!local) return {false, T("k serveru nevede žádná cesta – vestavěný WireGuard")};
  const std::string here = local->String();
  const std::string there = server->String();
  if (same24(*local, *server)) {
    if (cfg.HomeMAC.empty()) {
      return {
          false,
          format(T("síť %s, ale domácí síť ještě není zapamatovaná – vestavěný WireGuard"), here)};
    }
    auto mac = arpMAC(*server);
    if (!mac) {
      return {false, format(T("síť %s, server %s neodpověděl v místní síti – vestavěný WireGuard"),
                            here, there)};
    }
    // A different device answering at the broker's address on a foreign network with the same
    // range gets the tunnel.
    if (equalFold(*mac, cfg.HomeMAC)) {
      return {true, format(T("PC je v domácí síti (%s, server %s) – přímo"), here, *mac)};
    }
    // the English text names the device before the server's address
    const std::string text =
        T("síť %s není domácí (na %s je jiné zařízení %s) – vestavěný WireGuard");
    // The same translated pattern takes its arguments in a different order per language.
    return {false,
            langUsed() == "en" ? format(text, here, *mac, there) : format(text, here, there, *mac)};
  }
  // A config that fails to parse skips this check and falls to the tunnel.
  if (auto wg = parseWGConf(cfg.WGConf)) {
    for (const platform::IPAddr& a : wg->Addresses) {
      if (same24(a, *local)) {
        return {true,
                format(T("PC má zapnutý celý VPN tunel (%s) – přímo, bez druhého tunelu"), here)};
      }
    }
  }
  return {false, format(T("PC je mimo domov (%s) – vestavěný WireGuard"), here)};
}

std::string shortErr(const Error& e) {
  const std::string& text = e.message();
  size_t at = text.rfind(": ");
  if (at == std::string::npos) return text;
  std::string tail = text.substr(at + 2);
  return tail.size() <= 77 ? tail : text;
}

std::string brokerAddress(const HAConfig& cfg) {
  std::string host = trimmed(cfg.Host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(cfg.Port);
}

// Any mode other than "direct", or "auto" deciding direct, uses the tunnel. The chosen path is
// returned so ensure can record it in status_.Via.
Result<Publisher::Dialled> Publisher::dial(const std::string& key, const HAConfig& cfg) {
  const std::string addr = brokerAddress(cfg);
  bool direct = cfg.Mode == "direct";
  if (cfg.Mode == "auto") {
    auto [d, reason] = autoDirect(cfg);
    direct = d;
    logf(format("Automaticky: %s", reason));
  }
  if (direct) {
    // Going direct closes any tunnel, so no tunnel stays open while it is unused.
    closeWG();
    logf(format(T("Připojuji přímo na %s …"), addr));
    auto conn = platform::dialTCP(addr, limits_.directDial);
    if (!conn) {
      return fail(format(T("MQTT server %s není dostupný přímo (%v). Jsi v domácí síti nebo ve "
                           "VPN? Jinak zvol „Přes vestavěný WireGuard“."),
                         addr, shortErr(conn.error())));
    }
    return Dialled{std::shared_ptr<platform::Conn>(std::move(*conn)), T("přímo")};
  }

  // A missing tunnel config fails before an existing tunnel is touched.
  if (trimmed(cfg.WGConf).empty()) {
    return fail(T("Chybí konfigurace WireGuard – vlož ji v nastavení Home Assistant."));
  }
  wgTunnel* tunnel = nullptr;
  {
    std::unique_ptr<wgTunnel> old;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // A tunnel is reused only when it was started with the same config key. Any other tunnel is
      // moved out and closed outside mu_.
      if (wg_ && wg_->key() == key) {
        tunnel = wg_.get();
      } else {
        old = std::move(wg_);
      }
    }
    if (old) old->Close();
  }
  if (!tunnel) {
    auto conf = parseWGConf(cfg.WGConf);
    if (!conf) return fail(format("WireGuard konfigurace: %v", conf.error()));
    logf(format("WireGuard: startuji tunel na %s (adresa %s) …", conf->Endpoint,
                conf->Addresses.front().String()));
    // The starter is set through setTunnelStarter, which is meant to be called before Start, so
    // reading it here without mu_ relies on that order.
    auto started = startWG_ ? startWG_(*conf, key) : startWG(*conf, key);
    if (!started) return fail(started.error());
    std::lock_guard<std::mutex> lk(mu_);
    wg_ = std::move(*started);
    tunnel = wg_.get();
  }
  // The tunnel stays valid here: only Test, Suspend, Stop and the cycle close
  // it, and they hold `running` as this dial's caller does.
  logf(format(T("WireGuard: připojuji %s přes tunel …"), addr));
  auto conn = tunnel->Dial(platform::Clock::now() + limits_.tunnelDial, addr);
  if (!conn) {
    // A handshake means the tunnel works and only the broker is unreachable, so the tunnel is kept
    // for the next attempt. With no handshake, the tunnel is closed so the next attempt starts a
    // new one; its endpoint is read before the close.
    if (tunnel->LastHandshake() != 0) {
      return fail(format(T("WireGuard tunel funguje, ale %s přes něj není dostupný (%v). "
                           "Zkontroluj IP adresu brokeru a že peer smí do domácí sítě."),
                         addr, shortErr(conn.error())));
    }
    std::string ep = tunnel->endpoint();
    closeWG();
    return fail(format(T("WireGuard: domácí server neodpovídá (žádný handshake s %s). "
                         "Zkontroluj, že je peer ve WGDashboardu zapnutý, klíče a Endpoint."),
                       ep));
  }
  logf(format("WireGuard: tunel OK (handshake %s)", clockText(tunnel->LastHandshake(), true)));
  return Dialled{std::shared_ptr<platform::Conn>(std::move(*conn)), "WireGuard"};
}

// The current client is reused when its key matches and it has no error. In auto mode the path is
// re-checked on every send. If the decision no longer matches the recorded Via, the client is
// closed, and it is then returned only if it still reports no error; otherwise the code falls
// through to a reconnect.
Result<std::shared_ptr<mqttClient>> Publisher::ensure(const HAConfig& cfg) {
  const std::string key = configKey(cfg);
  std::shared_ptr<mqttClient> cli;
  std::string via;
  bool sameKey;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cli = cli_;
    sameKey = cliKey_ == key;
    via = status_.Via;
  }
  if (cli && sameKey && !cli->Err()) {
    if (cfg.Mode == "auto") {
      auto [direct, reason] = autoDirect(cfg);
      if (direct != (via == T("přímo"))) {
        logf(format(T("Změna sítě: %s"), reason));
        cli->Close();
      }
    }
    if (!cli->Err()) return cli;
  }
  {
    // The old client is closed without "offline". The tunnel is closed only on a key change, so
    // with the same key dial can reuse it.
    std::shared_ptr<mqttClient> old;
    bool keyChanged;
    {
      std::lock_guard<std::mutex> lk(mu_);
      old = std::move(cli_);
      cli_.reset();
      keyChanged = cliKey_ != key;
    }
    if (old) old->Close();
    if (keyChanged) closeWG();
  }
  setStatus("connecting", T("Připojuji…"));
  auto dialled = dial(key, cfg);
  if (!dialled) return fail(dialled.error());
  const std::string topicID = pcTopicID(st_.pc());
  // The will makes the broker publish a retained "offline" on base/status if this connection is
  // lost without a clean close.
  auto made = mqttConnect(dialled->conn, "tallox-" + topicID, cfg.User, cfg.Password,
                          mqttWill{base(cfg) + "/status", "offline", true}, limits_.keepAlive,
                          limits_.mqtt);
  if (!made) {
    // The dialled connection is closed here because no client took it over.
    dialled->conn->Close();
    return fail(made.error());
  }
  logf(format(T("MQTT: přihlášeno na %s:%d (%s)"), cfg.Host, cfg.Port, dialled->path));

  // Learning home in direct mode: at home with the broker on the same /24 and
  // no home remembered yet. Any failure here is silent.
  if (cfg.Mode == "direct" && cfg.HomeMAC.empty()) {
    if (auto server = platform::parseIP(trimmed(cfg.Host))) {
      auto local = platform::localAddrTowards(*server);
      if (local && same24(*local, *server)) {
        // Learning happens only in direct mode, never in auto mode. A SetHomeMAC result that tests
        // false is taken as success, and only then is the line logged.
        if (auto mac = arpMAC(*server); mac && !st_.SetHomeMAC(*mac)) {
          logf(format(T("Domácí síť zapamatována (MQTT server %s)"), *mac));
        }
      }
    }
  }

  // discDone_ is cleared with the new client, so the following send publishes discovery on this
  // connection.
  std::lock_guard<std::mutex> lk(mu_);
  cli_ = *made;
  cliKey_ = key;
  discDone_ = false;
  status_.Via = dialled->path;
  return *made;
}

}  // namespace tallox
