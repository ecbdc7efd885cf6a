/*
 * Implements the interval algebra on segment lists. unionSegs sorts and merges a list; subtract
 * cuts one list by the merged cover of another; normalize layers the sources by priority, cutting
 * each lower source down to what the higher ones leave uncovered. splitByMonth and
 * monthKeysBetween step through local months with addMonths and stop if it fails to advance. The
 * JSON helpers give each segment's file form.
 */
#include "store/segments.h"

#include <algorithm>

#include "core/localtime.h"

namespace tallox {

Segs unionSegs(const Segs& list, int64_t gap, const std::string& src) {
  Segs out;
  if (list.empty()) return out;
  Segs sorted = list;
  // Sorting by start means each later segment can only touch or extend the last output segment,
  // never an earlier one.
  std::sort(sorted.begin(), sorted.end(), [](const Seg& x, const Seg& y) { return x.S < y.S; });
  out.push_back(Seg{sorted[0].S, sorted[0].E, src, {}});
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Seg& x = sorted[i];
    Seg& cur = out.back();
    // With gap 120, [0,100) and [200,300) become [0,300) because 200 <= 100+120. With gap 0,
    // touching segments (x.S == cur.E) still merge.
    if (x.S > cur.E + gap) {
      out.push_back(Seg{x.S, x.E, src, {}});
    } else if (x.E > cur.E) {
      cur.E = x.E;
    }
  }
  return out;
}

Segs subtract(const Segs& a, const Segs& b) {
  // Cutting by each segment of b in turn leaves exactly what the union of b
  // does not cover, so cut by that union: one sorted sweep per segment of a
  // instead of one pass over a per segment of b.
  Segs cover;
  for (const Seg& y : b) {
    if (y.S < y.E) cover.push_back(y);
  }
  cover = unionSegs(cover, 0, "");
  Segs out;
  out.reserve(a.size());
  for (const Seg& x : a) {
    // the first covering segment that ends after x starts
    auto it = std::upper_bound(cover.begin(), cover.end(), x.S,
                               [](int64_t s, const Seg& c) { return s < c.E; });
    // An uncut segment is copied whole, so it keeps its project.
    if (it == cover.end() || !(it->S < x.E && x.S < it->E)) {
      out.push_back(x);
      continue;
    }
    int64_t cur = x.S;
    for (; it != cover.end() && it->S < x.E; ++it) {
      if (cur < it->S) out.push_back(Seg{cur, it->S, x.Src, {}});
      // For example, x=[0,100) cut by [10,20) and [50,60) gives [0,10), [20,50) and [60,100).
      cur = std::max(cur, it->E);
    }
    if (cur < x.E) out.push_back(Seg{cur, x.E, x.Src, {}});
  }
  return out;
}

Segs normalize(const Segs& list) {
  Segs live, home, manual, import;
  for (const Seg& s : list) {
    if (s.S >= s.E) continue;
    if (s.Src == kSrcHome)
      home.push_back(s);
    else if (s.Src == kSrcManual)
      manual.push_back(s);
    else if (s.Src == kSrcImport)
      import.push_back(s);
    else
      live.push_back(s);
  }
  Segs L = unionSegs(live, 120, kSrcLive);
  // Each lower source is subtracted from the union of all higher ones, so every instant keeps
  // exactly one source.
  Segs H = subtract(unionSegs(home, 120, kSrcHome), L);
  Segs lh = L;
  lh.insert(lh.end(), H.begin(), H.end());
  Segs C1 = unionSegs(lh, 0, "");
  Segs M = subtract(unionSegs(manual, 0, kSrcManual), C1);
  Segs c1m = C1;
  c1m.insert(c1m.end(), M.begin(), M.end());
  Segs C2 = unionSegs(c1m, 0, "");
  Segs I = subtract(unionSegs(import, 60, kSrcImport), C2);

  Segs out;
  out.reserve(L.size() + H.size() + M.size() + I.size());
  for (Segs* part : {&L, &H, &M, &I}) out.insert(out.end(), part->begin(), part->end());
  std::sort(out.begin(), out.end(), [](const Seg& x, const Seg& y) { return x.S < y.S; });
  return out;
}

std::map<std::string, Seg> splitByMonth(const Seg& seg) {
  std::map<std::string, Seg> out;
  if (seg.S >= seg.E) return out;
  int64_t s = seg.S;
  while (s < seg.E) {
    int64_t monthEnd = addMonths(s, 1);
    // a zone whose month start cannot be found must not loop forever
    if (monthEnd <= s) monthEnd = seg.E;
    int64_t e = std::min(seg.E, monthEnd);
    out[monthKeyOf(s)] = Seg{s, e, seg.Src, seg.P};
    s = e;
  }
  return out;
}

std::vector<std::string> monthKeysBetween(int64_t a, int64_t b) {
  std::vector<std::string> out;
  if (b < a) return out;
  // Both ends are taken to their month starts, so a range inside one month still yields its key
  // once.
  int64_t m = startOfMonth(a);
  int64_t last = startOfMonth(b);
  while (m <= last) {
    out.push_back(monthKeyOf(m));
    int64_t next = addMonths(m, 1);
    if (next <= m) break;
    m = next;
  }
  return out;
}

Json segToJson(const Seg& s) {
  Json j = Json::object();
  j["s"] = s.S;
  j["e"] = s.E;
  j["src"] = s.Src;
  if (!s.P.empty()) j["p"] = s.P;
  return j;
}

bool segFromJson(const Json& j, Seg& out) {
  FieldReader r(j);
  r.get("s", out.S).get("e", out.E).get("src", out.Src).get("p", out.P);
  return r.ok();
}

int64_t totalDur(const Segs& list) {
  int64_t sum = 0;
  for (const Seg& s : list) sum += s.Dur();
  return sum;
}

}  // namespace tallox
