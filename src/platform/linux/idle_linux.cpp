// The Linux input probe: a chain of sources chosen at run time.
#include <chrono>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "platform/idle.h"
#include "platform/linux/bus_linux.h"
#include "platform/linux/idle_sources_linux.h"

namespace tallox::platform {

namespace {

// Bus calls must never hold a tracker tick for long.
constexpr uint64_t kCallUsec = 200'000;
// With no source answering, a full search is repeated at most this often.
constexpr auto kRescan = std::chrono::minutes(1);

enum class Source { kX11, kMutter, kScreenSaver, kLogind, kCount };

// The bus sources keep their connections open between calls and drop them
// when they break, so that the next search connects afresh.
class BusSources {
 public:
  std::optional<uint64_t> mutterIdleMillis() {
    sd_bus* b = sessionBus();
    if (!b) return std::nullopt;
    auto reply = bus::call(
        b,
        bus::newCall(b, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                     "org.gnome.Mutter.IdleMonitor", "GetIdletime"),
        kCallUsec);
    uint64_t ms = 0;
    if (!reply || sd_bus_message_read(reply.get(), "t", &ms) < 0) return afterFailure(session_);
    return ms;
  }

  std::optional<uint64_t> screenSaverIdleMillis() {
    sd_bus* b = sessionBus();
    if (!b) return std::nullopt;
    auto reply =
        bus::call(b,
                  bus::newCall(b, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.ScreenSaver", "GetSessionIdleTime"),
                  kCallUsec);
    uint32_t ms = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &ms) < 0) return afterFailure(session_);
    return ms;
  }

  // logind knows only whether the session is idle and since when: an active
  // session had input just now, an idle one last at IdleSinceHint.
  std::optional<int64_t> logindLastInputMillis() {
    sd_bus* b = systemBus();
    if (!b) return std::nullopt;
    if (sessionPath_.empty()) {
      auto m = bus::newCall(b, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "GetSession");
      if (!m || sd_bus_message_append(m.get(), "s", "auto") < 0) return std::nullopt;
      auto reply = bus::call(b, m, kCallUsec);
      const char* path = nullptr;
      if (!reply || sd_bus_message_read(reply.get(), "o", &path) < 0 || !path) {
        afterFailure(system_);
        return std::nullopt;
      }
      sessionPath_ = path;
    }
    int idle = 0;
    uint64_t sinceUsec = 0;
    if (!sessionProperty("IdleHint", 'b', &idle) ||
        !sessionProperty("IdleSinceHint", 't', &sinceUsec)) {
      sessionPath_.clear();
      afterFailure(system_);
      return std::nullopt;
    }
    if (!idle || sinceUsec == 0) return nowUnixMillis();
    return static_cast<int64_t>(sinceUsec / 1000);
  }

 private:
  sd_bus* sessionBus() { return connected(session_, false); }
  sd_bus* systemBus() { return connected(system_, true); }

  static sd_bus* connected(bus::BusPtr& b, bool system) {
    if (b && sd_bus_is_open(b.get()) <= 0) b.reset();
    if (!b) b = bus::open(system, kCallUsec);
    if (b) {
      // nothing here listens for signals; keep the read queue empty
      while (sd_bus_process(b.get(), nullptr) > 0) {
      }
    }
    return b.get();
  }

  static std::optional<uint64_t> afterFailure(bus::BusPtr& b) {
    if (b && sd_bus_is_open(b.get()) <= 0) b.reset();
    return std::nullopt;
  }

  template <class T>
  bool sessionProperty(const char* name, char type, T* out) {
    sd_bus* b = system_.get();
    auto m = bus::newCall(b, "org.freedesktop.login1", sessionPath_.c_str(),
                          "org.freedesktop.DBus.Properties", "Get");
    if (!m || sd_bus_message_append(m.get(), "ss", "org.freedesktop.login1.Session", name) < 0) {
      return false;
    }
    auto reply = bus::call(b, m, kCallUsec);
    const char sig[2] = {type, 0};
    return reply && sd_bus_message_read(reply.get(), "v", sig, out) >= 0;
  }

  bus::BusPtr session_;
  bus::BusPtr system_;
  std::string sessionPath_;
};

}  // namespace

struct InputProbe::Impl {
  std::optional<int64_t> lastInputMillis() {
    std::lock_guard<std::mutex> lk(mu_);
    if (cached_ != Source::kCount) {
      if (auto t = ask(cached_)) return t;
      cached_ = Source::kCount;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < nextSearch_) return std::nullopt;
    for (int i = 0; i < static_cast<int>(Source::kCount); ++i) {
      auto s = static_cast<Source>(i);
      if (auto t = ask(s)) {
        cached_ = s;
        return t;
      }
    }
    nextSearch_ = now + kRescan;
    return std::nullopt;
  }

  std::optional<int64_t> ask(Source s) {
    std::optional<uint64_t> idle;
    switch (s) {
      case Source::kX11:
        idle = idle::x11IdleMillis();
        break;
      case Source::kMutter:
        idle = bus_.mutterIdleMillis();
        break;
      case Source::kScreenSaver:
        idle = bus_.screenSaverIdleMillis();
        break;
      case Source::kLogind:
        return bus_.logindLastInputMillis();
      case Source::kCount:
        break;
    }
    if (!idle) return std::nullopt;
    int64_t now = nowUnixMillis();
    // an idle time reaching back before 1970 is no real answer
    if (*idle > static_cast<uint64_t>(now)) return std::nullopt;
    return now - static_cast<int64_t>(*idle);
  }

  std::mutex mu_;
  Source cached_ = Source::kCount;
  std::chrono::steady_clock::time_point nextSearch_{};
  BusSources bus_;
};

InputProbe::InputProbe() : impl_(std::make_unique<Impl>()) {}
InputProbe::~InputProbe() = default;

std::optional<int64_t> InputProbe::LastInputMillis() {
  return impl_->lastInputMillis();
}

std::optional<int64_t> lastInputTime() {
  // never destroyed: the tracker's loop may still ask while the process ends
  static InputProbe* probe = new InputProbe;
  auto ms = probe->LastInputMillis();
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace tallox::platform
