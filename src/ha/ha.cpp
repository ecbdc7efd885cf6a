// The publisher: its loop, the cycle and the send, the status with its log,
// test, sleep and exit.
#include "ha/ha.h"

#include <cstdio>
#include <exception>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

namespace {

// A host of only white space comes out empty, so cycle and Test treat it as no host.
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

}  // namespace

Publisher::Publisher(Store& st, Tracker& tr, ClockFn now, PublisherLimits limits)
    : st_(st), tr_(tr), now_(std::move(now)), limits_(limits) {}

// Stop joins the loop thread, so the members it uses stay valid until the loop has ended.
Publisher::~Publisher() {
  Stop();
}

std::string Publisher::base(const HAConfig& cfg) const {
  return topicBase(cfg, st_.pc());
}

std::string Publisher::clockText(int64_t t, bool withSeconds) const {
  LocalTime lt = localTime(t);
  return withSeconds ? format("%02d:%02d:%02d", lt.hour, lt.minute, lt.second)
                     : format("%02d:%02d", lt.hour, lt.minute);
}

// Once stopped_ is set, Start does nothing, so a Publisher cannot be restarted after Stop. An
// exception from loop is only printed, and the thread then ends with no further cycles.
void Publisher::Start() {
  std::lock_guard<std::mutex> lk(mu_);
  if (started_ || stopped_) return;
  started_ = true;
  loop_ = std::thread([this] {
    try {
      loop();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "publisher: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "publisher: unknown fault\n");
    }
  });
}

void Publisher::Kick() {
  kick_.post();
}

void Publisher::loop() {
  using Clock = std::chrono::steady_clock;
  // The first cycle runs at once. The first timed cycle is due one period after the loop starts,
  // not after that cycle ends.
  auto next = Clock::now() + limits_.period;
  cycle(false);
  for (;;) {
    // A deadline already past becomes a zero wait. quit_ is read after every wake, because Stop
    // posts a kick to end the wait early.
    bool kicked = kick_.waitFor(std::max(Clock::duration::zero(), next - Clock::now()));
    if (quit_) return;
    if (kicked) {
      // A forced cycle leaves next alone, so kicks do not move the regular schedule.
      cycle(true);
    } else if (Clock::now() >= next) {
      // a tick: ticks missed during a long cycle are dropped
      while (next <= Clock::now()) next += limits_.period;
      // Example: with a 60 s period, next at 60 s and a wake at 150 s, next moves to 180 s. One
      // timed cycle runs now and the next one at 180 s.
      cycle(false);
    }
  }
}

HAStatus Publisher::Status() {
  std::lock_guard<std::mutex> lk(mu_);
  return status_;
}

// The clock is read before mu_ is taken. LastOK changes only on "ok", so an error or "off" keeps
// the last success time.
void Publisher::setStatus(const std::string& state, const std::string& msg) {
  int64_t now = now_();
  std::lock_guard<std::mutex> lk(mu_);
  status_.State = state;
  status_.Msg = msg;
  if (state == "ok") status_.LastOK = now;
}

// Example: when the 61st line arrives, the oldest line is erased, so the log holds the newest
// kLogLines lines.
void Publisher::logf(const std::string& line) {
  std::string text = clockText(now_(), true) + "  " + line;
  std::lock_guard<std::mutex> lk(mu_);
  status_.Log.push_back(std::move(text));
  if (status_.Log.size() > kLogLines) {
    status_.Log.erase(status_.Log.begin(), status_.Log.end() - kLogLines);
  }
}

// running_ is held across the whole network work. quit_ is read only after running_ is acquired,
// so a cycle that was waiting behind Stop does nothing.
void Publisher::cycle(bool forced) {
  std::lock_guard<std::mutex> run(running_);
  if (quit_) return;
  HAConfig cfg = st_.GetHAConfig();
  // Disconnecting only when a client or tunnel exists means repeated "off" cycles do no network
  // work.
  if (!cfg.Enabled || trimmed(cfg.Host).empty()) {
    bool open;
    {
      std::lock_guard<std::mutex> lk(mu_);
      open = cli_ || wg_;
    }
    if (open) {
      disconnect(true);
      closeWG();
    }
    setStatus("off", "Vypnuto");
    return;
  }
  // Example: after an error at 1000 with retryAfter 120, timed cycles skip until 1120. A kick
  // bypasses the wait.
  if (!forced && now_() < nextRetry_) return;
  if (Error e = send(cfg)) {
    logf(format("Chyba: %v", e));
    setStatus("error", e.message());
    // The failed client is dropped without "offline", so the next attempt dials a fresh connection
    // and sends discovery again.
    disconnect(false);
    nextRetry_ = now_() + limits_.retryAfter;
    return;
  }
  nextRetry_ = 0;
}

// ensure supplies a connected client. Discovery goes out once per connection, because a new
// connection or a disconnect clears discDone_. The status goes to "ok" only after the status, days
// and state messages have all been accepted.
Error Publisher::send(const HAConfig& cfg) {
  auto cli = ensure(cfg);
  if (!cli) return cli.error();
  mqttClient& c = **cli;
  bool running = tr_.Running().has_value();
  bool discDone;
  {
    std::lock_guard<std::mutex> lk(mu_);
    discDone = discDone_;
  }
  if (!discDone) {
    if (Error e = publishDiscovery(c, cfg)) return e;
    logf(format(T("Home Assistant: odeslán popis %d senzorů (zařízení „%s“)"), kEntityCount,
                cfg.Name));
    std::lock_guard<std::mutex> lk(mu_);
    discDone_ = true;
  }
  const std::string b = base(cfg);
  if (Error e = c.Publish(b + "/status", running ? "online" : "offline", true, true)) return e;
  if (Error e = c.Publish(b + "/days", daysPayload(cfg), true, true)) return e;
  if (Error e = c.Publish(b + "/state", statePayload(cfg), true, true)) return e;
  setStatus("ok", T("Odesláno ") + clockText(now_(), false));
  return {};
}

// Publishing stops at the first failure. discDone_ is then left false, so the next send repeats
// the whole set.
Error Publisher::publishDiscovery(mqttClient& cli, const HAConfig& cfg) {
  for (const HAMessage& m : discoveryMessages(cfg, st_.pc())) {
    if (Error e = cli.Publish(m.topic, m.payload, true, true)) return e;
  }
  return {};
}

// The client is taken out under mu_ and closed outside it, so Status and Kick never wait on the
// network. The "offline" publish is skipped for a client that already reports an error, and its
// result is ignored.
void Publisher::disconnect(bool sendOffline) {
  std::shared_ptr<mqttClient> cli;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cli = std::move(cli_);
    cli_.reset();
    discDone_ = false;
  }
  if (!cli) return;
  if (sendOffline && !cli->Err()) {
    HAConfig cfg = st_.GetHAConfig();
    (void)cli->Publish(base(cfg) + "/status", "offline", true, true);
  }
  cli->Close();
}

void Publisher::closeWG() {
  std::unique_ptr<wgTunnel> t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    t = std::move(wg_);
  }
  if (t) t->Close();
}

// Test clears the log and drops any connection and tunnel, so it always dials fresh and also runs
// when publishing is disabled. On success with publishing off, it disconnects again and leaves
// nothing open.
HAStatus Publisher::Test() {
  std::lock_guard<std::mutex> run(running_);
  {
    std::lock_guard<std::mutex> lk(mu_);
    status_.Log.clear();
  }
  disconnect(false);
  closeWG();
  HAConfig cfg = st_.GetHAConfig();
  if (trimmed(cfg.Host).empty()) {
    setStatus("error", T("Vyplň adresu MQTT serveru."));
  } else if (Error e = send(cfg)) {
    logf(format("Chyba: %v", e));
    setStatus("error", e.message());
    disconnect(false);
  } else {
    logf(format(T("Hotovo – hodnoty odeslány do %s/state"), base(cfg)));
    if (!cfg.Enabled) {
      logf(T("Pozor: odesílání je vypnuté – zapni ho, aby se hodnoty posílaly každou minutu."));
      disconnect(false);
    }
  }
  return Status();
}

// Suspend waits for any running cycle but does not stop the loop. The next cycle reconnects if
// publishing is enabled.
void Publisher::Suspend() {
  std::lock_guard<std::mutex> run(running_);
  disconnect(true);
  closeWG();
}

// Only the first caller gets past stopped_. quit_ is set before the kick so the woken loop sees it
// and returns.
void Publisher::Stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  quit_ = true;
  kick_.post();
  // a cycle in progress ends first; the loop makes no other
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
  // running_ is taken after the join because Test or Suspend on another thread may still hold it.
  std::lock_guard<std::mutex> run(running_);
  disconnect(true);
  closeWG();
}

}  // namespace tallox
