#pragma once
// Readable test failure output for the program's records. A test binary sees
// the records of the layers it links, so each printer is there when its record
// is (every source of one binary has the same include roots).
#include <cstdio>
#include <ostream>
#include <string>

#include "core/localtime.h"

#if __has_include("store/segments.h")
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
#endif
