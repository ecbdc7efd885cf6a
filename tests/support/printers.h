#pragma once
// Readable test failure output for the program's records.
#include <ostream>

#include "core/localtime.h"
#include "store/segments.h"

namespace tallox {

inline void PrintTo(const Seg& s, std::ostream* os) {
  auto hm = [](int64_t t) {
    LocalTime lt = localTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", dateKey(lt.date).c_str(), lt.hour,
                  lt.minute, lt.second);
    return std::string(buf);
  };
  *os << "{" << hm(s.S) << " – " << hm(s.E) << " " << s.Src;
  if (!s.P.empty()) *os << " p=" << s.P;
  *os << "}";
}

}  // namespace tallox
