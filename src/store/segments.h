#pragma once
// Segments of recorded time and the interval algebra on lists of them. All
// functions are pure: they never touch files and never modify their input.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace tallox {

// Source tags, in priority order on overlap.
inline constexpr const char* kSrcLive = "live";
inline constexpr const char* kSrcHome = "home";
inline constexpr const char* kSrcManual = "manual";
inline constexpr const char* kSrcImport = "import";

// One segment [S, E) of Unix seconds with its source tag and, only in memory,
// the project it belongs to.
struct Seg {
  int64_t S = 0;
  int64_t E = 0;
  std::string Src;
  std::string P;

  int64_t Dur() const { return E - S; }
  bool operator==(const Seg&) const = default;
};

using Segs = std::vector<Seg>;

// Merges the segments into disjoint ones sorted by start. Segments at most
// `gap` seconds apart are joined (the gap becomes part of the result). Every
// output segment carries `src` and no project.
Segs unionSegs(const Segs& list, int64_t gap, const std::string& src);

// The parts of the segments of `a` that no segment of `b` covers, in the order
// of `a`. Touching segments are not cut; cut pieces keep their tag and lose
// their project.
Segs subtract(const Segs& a, const Segs& b);

// The stored form of a mixed list: disjoint, sorted by start, one source per
// instant with priority live > home > manual > import, merged per source
// (live and home across 120 s, import across 60 s, manual only when touching).
// Unknown tags count as "live"; empty and reversed segments are dropped.
Segs normalize(const Segs& list);

// The pieces of a valid segment cut at local month boundaries, keyed by month
// key (YYYY-MM). An invalid segment gives an empty map.
std::map<std::string, Seg> splitByMonth(const Seg& seg);

// The month keys from a's month to b's month, ascending; empty when b < a.
std::vector<std::string> monthKeysBetween(int64_t a, int64_t b);

// JSON form {"s", "e", "src", "p" (omitted when empty)}.
Json segToJson(const Seg& s);
// Reads a segment; false when a field has the wrong type.
bool segFromJson(const Json& j, Seg& out);

// Sum of durations.
int64_t totalDur(const Segs& list);

}  // namespace tallox
