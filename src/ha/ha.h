#pragma once
// Publishing to Home Assistant over MQTT: the publisher with its schedule,
// status and payloads, and the choice of the network path to the broker.
//
// Once a minute, and whenever something changed (Kick), the publisher sends
// this PC's figures: a retained discovery record per sensor (once per
// connection), whether the PC runs, the current figures and the last 30 days.
// It reaches the broker directly on the home network or through the built-in
// WireGuard tunnel; home is recognised by the broker's hardware address,
// learnt once while at home, never by the address range alone.
//
// Locks: `running` serialises cycle, Test, Suspend and Stop (taken first);
// `mu` guards the fields and is never held across a network operation, so
// Status and Kick never wait on the network.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "core/signal_queue.h"
#include "ha/mqtt.h"
#include "platform/net.h"
#include "store/local.h"
#include "wg/wg.h"

namespace tallox {

class Store;
class Tracker;

// What the publisher shows the page.
struct HAStatus {
  std::string State = "off";  // "off", "connecting", "ok" or "error"
  std::string Msg;
  std::string Via;  // "přímo" (through T) or "WireGuard"; empty before a connection
  int64_t LastOK = 0;
  std::vector<std::string> Log;  // the last 60 lines, oldest first
};

// state, msg, via, lastOK, log (null when empty, or always with withLog false).
Json toJson(const HAStatus& s, bool withLog);

// An entity id as Home Assistant is expected to make it.
struct HAEntity {
  std::string entity;  // "sensor.tallox_desk_dnes"
  std::string name;    // the translated name
};
// entity, name
Json toJson(const HAEntity& e);

// Number of sensors announced by discovery.
inline constexpr int kEntityCount = 19;
// Lines kept in the status log.
inline constexpr size_t kLogLines = 60;

// The PC id with every "." replaced by "-".
std::string pcTopicID(const std::string& pc);
// The prefix without leading and trailing "/", "/", pcTopicID.
std::string topicBase(const HAConfig& cfg, const std::string& pc);
// "tallox_" + pcTopicID with every "-" replaced by "_".
std::string nodeID(const std::string& pc);
// Czech letters to ASCII, lower case, runs of other characters to one "_"
// (none at the start), "_" trimmed at both ends.
std::string slugify(const std::string& text);
// The entity ids of the sensors, in table order.
std::vector<HAEntity> Entities(const HAConfig& cfg);
// Seconds as hours with two decimals, halves away from zero.
double hours(int64_t secs);

// A published message: topic and payload.
struct HAMessage {
  std::string topic;
  std::string payload;
};
// The discovery records of every sensor, in table order.
std::vector<HAMessage> discoveryMessages(const HAConfig& cfg, const std::string& pc);

// --- network path -----------------------------------------------------------------

// SHA-256 of "host|port|user|password|mode|wgConf|prefix", its first 8 bytes
// as 16 lower-case hexadecimal digits.
std::string configKey(const HAConfig& cfg);
// Both IPv4 (also in the ::ffff: form) with equal first three bytes.
bool same24(const platform::IPAddr& a, const platform::IPAddr& b);
// The broker's MAC as "aa:bb:cc:dd:ee:ff". Errors: "jen IPv4"; "ARP: %v" with
// the system's error; "ARP: neplatná odpověď" for a short address.
Result<std::string> arpMAC(const platform::IPAddr& ip);
// Whether the automatic mode goes directly (true) or through the tunnel,
// with the reason in the message language.
std::pair<bool, std::string> autoDirect(const HAConfig& cfg);
// The error's text, or only the part after its last ": " when that part has
// at most 77 bytes.
std::string shortErr(const Error& e);
// "host:port", "[host]:port" for a host with ":" (the host trimmed).
std::string brokerAddress(const HAConfig& cfg);

// Waiting limits of the publisher; the defaults are the program's, tests
// shorten them.
struct PublisherLimits {
  std::chrono::milliseconds directDial{8000};
  std::chrono::milliseconds tunnelDial{15000};
  std::chrono::seconds period{60};
  int64_t retryAfter = 120;  // seconds without regular cycles after an error
  std::chrono::seconds keepAlive{60};
  mqttLimits mqtt;
};

class Publisher {
 public:
  // The clock gives the instant of payloads, logs and retries (the process
  // clock in the program). Status starts as "off".
  Publisher(Store& st, Tracker& tr, ClockFn now = nowUnix, PublisherLimits limits = {});
  // Stops the publisher (as Stop) and waits for its loop.
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // How the tunnel is started: startWG, the built-in tunnel, unless a test
  // gives another. Set before Start.
  void setTunnelStarter(TunnelStarter fn) { startWG_ = std::move(fn); }

  // Runs the loop on a task of its own: one cycle at once, then one on every
  // wake-up and every minute, until Stop. Only the first call does anything.
  void Start();
  // Wakes the loop for a forced cycle; never waits (one pending wake-up at
  // most).
  void Kick();
  // A copy of the status with its log.
  HAStatus Status();
  // A complete send on a fresh connection, also when publishing is off;
  // returns the status with the test's log. Errors become the status.
  HAStatus Test();
  // Before sleep: disconnects with "offline" and closes the tunnel.
  void Suspend();
  // Program exit: ends the loop, disconnects with "offline", closes the tunnel.
  // Waits for a running cycle; later calls do nothing.
  void Stop();

  // The topic base of the configuration for this PC.
  std::string base(const HAConfig& cfg) const;

  // One step of the loop (the loop's; tests drive it): reads the settings;
  // when publishing is off, disconnects and shows "off"; otherwise sends,
  // unless it is not forced and an earlier error asks to wait.
  void cycle(bool forced);

  // The payloads of base/state and base/days at the clock's now.
  std::string statePayload(const HAConfig& cfg);
  std::string daysPayload(const HAConfig& cfg);

 private:
  void loop();
  Error send(const HAConfig& cfg);
  Error publishDiscovery(mqttClient& cli, const HAConfig& cfg);
  void setStatus(const std::string& state, const std::string& msg);
  void logf(const std::string& line);
  void disconnect(bool sendOffline);
  void closeWG();
  Result<std::shared_ptr<mqttClient>> ensure(const HAConfig& cfg);
  struct Dialled {
    std::shared_ptr<platform::Conn> conn;
    std::string path;
  };
  Result<Dialled> dial(const std::string& key, const HAConfig& cfg);
  std::string clockText(int64_t t, bool withSeconds) const;

  Store& st_;
  Tracker& tr_;
  ClockFn now_;
  PublisherLimits limits_;
  TunnelStarter startWG_;

  std::mutex running_;  // serialises cycle, Test, Suspend and Stop; taken before mu_
  std::mutex mu_;       // guards the fields below
  std::shared_ptr<mqttClient> cli_;
  std::string cliKey_;
  std::unique_ptr<wgTunnel> wg_;
  bool discDone_ = false;
  HAStatus status_;  // with the log
  bool stopped_ = false;
  bool started_ = false;

  SignalQueue kick_;
  std::atomic<bool> quit_{false};
  std::atomic<int64_t> nextRetry_{0};
  std::thread loop_;
};

}  // namespace tallox
