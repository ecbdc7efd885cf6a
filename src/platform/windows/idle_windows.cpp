// The user's last input on Windows: GetLastInputInfo of the session.
#include "core/clock.h"
#include "platform/idle.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

struct InputProbe::Impl {};

InputProbe::InputProbe() : impl_(std::make_unique<Impl>()) {}
InputProbe::~InputProbe() = default;

std::optional<int64_t> InputProbe::LastInputMillis() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;  // 8
  if (!GetLastInputInfo(&info)) return std::nullopt;
  // both are milliseconds since boot in 32 bits; the difference taken modulo
  // 2^32 survives the wrap of the counter after 49.7 days
  uint32_t since = static_cast<uint32_t>(GetTickCount()) - static_cast<uint32_t>(info.dwTime);
  return nowUnixMillis() - static_cast<int64_t>(since);
}

std::optional<int64_t> lastInputTime() {
  static InputProbe* probe = new InputProbe;
  auto ms = probe->LastInputMillis();
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace tallox::platform
