#pragma once
// The individual sources of the Linux input probe (see platform/idle.h). Each
// answers the milliseconds since the user's last input, or nullopt when the
// source is not available. Callers serialise the calls.
#include <cstdint>
#include <optional>

namespace tallox::platform::idle {

// X11 screen-saver extension: XScreenSaverQueryInfo on the default display.
// nullopt without DISPLAY, on a Wayland session (where an X server sees only
// the input of X clients), without the extension or after the connection broke.
std::optional<uint64_t> x11IdleMillis();

}  // namespace tallox::platform::idle
