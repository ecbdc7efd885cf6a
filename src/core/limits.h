// Bounds on what a request may carry and on the work it may cause, in one
// place. Every value that comes from outside (the local API, a file written
// by another PC) is checked against one of these before any work that grows
// with it starts: texts that are stored are cut to their length in
// characters (Unicode code points), counts and ranges beyond their bound are
// refused with a message.
#pragma once

#include <cstddef>

namespace tallox::limits {

// --- the local server --------------------------------------------------------

// Bytes of a request body an endpoint accepts.
inline constexpr size_t kBody = 1 << 20;
// Bytes of an oversized body still read (and dropped) so that the client
// receives the refusal; beyond them the connection is closed.
inline constexpr size_t kBodyDrain = 32u << 20;
// Bytes of the request line plus header lines.
inline constexpr size_t kHeaderBlock = 32 * 1024;
// Seconds within which a request header must be complete.
inline constexpr int kHeaderSeconds = 10;
// Open connections; at the bound the longest-waiting idle one makes room.
inline constexpr size_t kConnections = 256;
// Nesting depth of a JSON document (the API's records are a few levels deep).
inline constexpr int kJSONDepth = 64;

// --- stored texts, in characters (the page's own limits) --------------------

inline constexpr size_t kNoteChars = 80;         // a day's note
inline constexpr size_t kProjectNameChars = 60;  // a project's name
inline constexpr size_t kCurrencyChars = 6;      // a project's currency
inline constexpr size_t kReportNameChars = 80;   // the name printed in reports
// Texts the page picks from a short list (theme, chart range) or writes
// itself (a project's colour, the lunch window): stored as sent, up to this
// length.
inline constexpr size_t kChoiceChars = 32;
// The Home Assistant connection: the broker's host name or address (a DNS
// name has at most 253 characters), the MQTT user, the device name shown in
// Home Assistant and the topic prefix are cut to these lengths.
inline constexpr size_t kHostChars = 253;
inline constexpr size_t kMQTTUserChars = 256;
inline constexpr size_t kHANameChars = 80;
inline constexpr size_t kTopicPrefixChars = 64;
// Secrets are never cut: a longer password or WireGuard text is refused.
inline constexpr size_t kPasswordBytes = 1024;
inline constexpr size_t kWGConfBytes = 16 * 1024;

// --- counts and ranges -------------------------------------------------------

// Rows of one day in the day editor.
inline constexpr size_t kDayRows = 100;
// Months of one report.
inline constexpr int kReportMonths = 60;
// A project's hourly rate.
inline constexpr double kMaxRate = 10'000'000;
// Settings: hours of a working day, minutes of lunch and of idleness.
inline constexpr double kMinHoursPerDay = 0.5;
inline constexpr double kMaxHoursPerDay = 24;
inline constexpr int kMaxLunchMinutes = 240;
inline constexpr int kMaxIdleMinutes = 600;

}  // namespace tallox::limits
