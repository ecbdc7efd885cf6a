#pragma once
// Power events for the import's tests, in the form the event-log reader
// gives them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/localtime.h"
#include "import/eventimport.h"
#include "import/powerlog.h"

namespace tallox::test {

inline constexpr const char* KG = "Microsoft-Windows-Kernel-General";
inline constexpr const char* KP = "Microsoft-Windows-Kernel-Power";
inline constexpr const char* PT = "Microsoft-Windows-Power-Troubleshooter";
inline constexpr const char* EL = "EventLog";
inline constexpr const char* U32 = "User32";

inline RawEvent ev(const char* provider, int id, int64_t t,
                   std::map<std::string, std::string> data = {}) {
  RawEvent e;
  e.T = EvtTime{t, 0};
  e.Provider = provider;
  e.ID = id;
  e.Data = std::move(data);
  return e;
}

// An instant as Windows writes it in data items: UTC, seven fractional digits.
inline std::string winTime(int64_t t) {
  const int64_t days = t / 86400;
  const LocalDate d = addDaysTo(LocalDate{1970, 1, 1}, days);
  const int64_t s = t - days * 86400;
  return format("%04d-%02d-%02dT%02d:%02d:%02d.5000000Z", d.year, d.month, d.day, s / 3600,
                s / 60 % 60, s % 60);
}

// A reconstructed interval as the tests compare it.
struct Iv {
  int64_t s;
  int64_t e;
  std::string start;
  std::string end;
  bool operator==(const Iv&) const = default;
};

inline std::vector<Iv> ivs(const std::vector<ImpSeg>& list) {
  std::vector<Iv> out;
  for (const ImpSeg& x : list) out.push_back({x.S, x.E, x.Start, x.End});
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Iv& iv) {
  const LocalTime a = localTime(iv.s), b = localTime(iv.e);
  return os << format("%s %02d:%02d:%02d – %s %02d:%02d:%02d (%q → %q)", dateKey(a.date), a.hour,
                      a.minute, a.second, dateKey(b.date), b.hour, b.minute, b.second, iv.start,
                      iv.end);
}

}  // namespace tallox::test
