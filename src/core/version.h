#pragma once

namespace tallox {
// The program version written into info records, heartbeat files and reports.
inline constexpr const char* kVersion = "1.2.0";
}  // namespace tallox
