// Reconstruction of running intervals from power events: the timeline, the
// clean-up inside sleeps, the pairing with its join, estimate and minimum,
// and the usual arrival that unattended starts are moved to.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/i18n.h"
#include "import/eventimport.h"
#include "support/sandbox.h"
#include "unit/import/events.h"

namespace tallox {
namespace {

using test::at;
using test::EL;
using test::ev;
using test::Iv;
using test::ivs;
using test::KG;
using test::KP;
using test::PT;
using test::U32;
using test::winTime;

// Wednesday 5 March 2025, a working day; the days before it are too
// (Friday 28 February, Monday 3 and Tuesday 4 March).
int64_t h(int hh, int mm, int ss = 0) {
  return at(2025, 3, 5, hh, mm, ss);
}

const std::map<std::string, std::string> kUser{{"param7", "DESKTOP-7K2\\jan"}};
const std::map<std::string, std::string> kSystem{{"param7", "NT AUTHORITY\\SYSTEM"}};

// Three attended working-day starts whose middle is 07:30.
std::vector<RawEvent> arrivals() {
  // The starts are at 07:10, 07:30 and 08:40 on three working days before 5 March. arrivalIvs
  // gives their intervals, so the cases that add these days can expect them as well.
  return {ev(KG, 12, at(2025, 2, 28, 7, 10)), ev(KG, 13, at(2025, 2, 28, 16, 0)),
          ev(KG, 12, at(2025, 3, 3, 7, 30)),  ev(KG, 13, at(2025, 3, 3, 16, 0)),
          ev(KG, 12, at(2025, 3, 4, 8, 40)),  ev(KG, 13, at(2025, 3, 4, 17, 0))};
}
std::vector<Iv> arrivalIvs() {
  return {{at(2025, 2, 28, 7, 10), at(2025, 2, 28, 16, 0), "start Windows", "vypnutí Windows"},
          {at(2025, 3, 3, 7, 30), at(2025, 3, 3, 16, 0), "start Windows", "vypnutí Windows"},
          {at(2025, 3, 4, 8, 40), at(2025, 3, 4, 17, 0), "start Windows", "vypnutí Windows"}};
}

template <class T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  std::vector<RawEvent> events;
  std::vector<Iv> want;
  // now is the time reconstruction runs at. Intervals still open at that time end there.
  int64_t now = h(20, 0);
  int64_t last = 0;  // what the log's last record before an on point is (0: none)
  std::optional<std::pair<int64_t, int64_t>> asked = std::nullopt;  // the window it is asked for
};

class Reconstruct : public ::testing::Test {
 protected:
  // Resetting the language before and after each test keeps the expected texts in Czech, and
  // setLang in one test does not leak into the next.
  void SetUp() override { resetLangForTest(); }
  void TearDown() override { resetLangForTest(); }
};

TEST_F(Reconstruct, Cases) {
  // This start reason is shared by the two unattended-restart cases.
  const std::string restart = "start Windows po restartu od systému (aktualizace)";
  // Each case gives events and the expected intervals as start, end, start reason and end reason.
  // A last-event answer of 0 means there is no record, so an interval without a real end is
  // dropped. The joining window is 300 s: a crash start at 08:05 joins the 08:00 start, but one at
  // 08:05:01 opens a new interval, and the morning, left without an end, is dropped. An interval
  // must last at least 120 s to be kept.
  const Case cases[] = {
      {"an ordinary day: the log start joins, the request ends it, the later off finds nothing",
       {ev(KG, 12, h(7, 58)), ev(EL, 6005, h(7, 59)), ev(U32, 1074, h(16, 30), kUser),
        ev(KG, 13, h(16, 31))},
       {{h(7, 58), h(16, 30), "start Windows", "vypnutí / restart spuštěné"}}},
      {"the same day given newest first",
       {ev(KG, 13, h(16, 31)), ev(U32, 1074, h(16, 30), kUser), ev(EL, 6005, h(7, 59)),
        ev(KG, 12, h(7, 58))},
       {{h(7, 58), h(16, 30), "start Windows", "vypnutí / restart spuštěné"}}},
      {"a sleep over lunch: the resume reports it, Modern Standby's end inside it is dropped",
       {ev(KG, 12, h(8, 0)), ev(KP, 42, h(12, 0)), ev(KP, 507, h(12, 20)),
        ev(PT, 1, h(12, 46), {{"SleepTime", winTime(h(12, 0))}, {"WakeTime", winTime(h(12, 45))}}),
        ev(KP, 107, h(12, 45)), ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "uspání / hibernace"},
        {h(12, 45), h(17, 0), "probuzení", "vypnutí Windows"}}},
      {"a resume reports a sleep that no other event shows",
       {ev(KG, 12, h(8, 0)),
        ev(PT, 1, h(12, 46), {{"SleepTime", winTime(h(12, 0))}, {"WakeTime", winTime(h(12, 45))}}),
        ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "uspání"},
        {h(12, 45), h(17, 0), "probuzení", "vypnutí Windows"}}},
      {"an on point exactly at the wake time stays and joins",
       {ev(KG, 12, h(8, 0)), ev(KP, 42, h(12, 0)), ev(KP, 507, h(12, 45)),
        ev(PT, 1, h(12, 46), {{"SleepTime", winTime(h(12, 0))}, {"WakeTime", winTime(h(12, 45))}}),
        ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "uspání / hibernace"},
        {h(12, 45), h(17, 0), "konec Modern Standby", "vypnutí Windows"}}},
      {"a resume without times wakes at its own time; Kernel-Power 107 adds nothing",
       {ev(KG, 12, h(8, 0)), ev(KP, 42, h(12, 0)), ev(KP, 107, h(12, 44)), ev(PT, 1, h(12, 45)),
        ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "uspání / hibernace"},
        {h(12, 45), h(17, 0), "probuzení", "vypnutí Windows"}}},
      {"a sleep time before 2001 is no sleep: the standby end inside it stays",
       {ev(KG, 12, h(8, 0)), ev(KP, 42, h(12, 0)), ev(KP, 507, h(12, 20)),
        ev(PT, 1, h(12, 46),
           {{"SleepTime", "1601-01-01T00:00:00.0000000Z"}, {"WakeTime", winTime(h(12, 45))}}),
        ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "uspání / hibernace"},
        {h(12, 20), h(12, 30), "konec Modern Standby", "odhad – poslední záznam v protokolu"},
        {h(12, 45), h(17, 0), "probuzení", "vypnutí Windows"}},
       h(20, 0),
       h(12, 30)},
      {"a sleep time after the wake time is no sleep either",
       {ev(KG, 12, h(8, 0)), ev(KP, 42, h(12, 0)), ev(KP, 507, h(12, 20)),
        ev(PT, 1, h(12, 46), {{"SleepTime", winTime(h(13, 0))}, {"WakeTime", winTime(h(12, 45))}}),
        ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "uspání / hibernace"},
        {h(12, 20), h(12, 30), "konec Modern Standby", "odhad – poslední záznam v protokolu"},
        {h(12, 45), h(17, 0), "probuzení", "vypnutí Windows"}},
       h(20, 0),
       h(12, 30)},
      {"an update restart starts at the usual arrival",
       join(arrivals(), {ev(U32, 1074, h(3, 10), kSystem), ev(KG, 13, h(3, 11)),
                         ev(KG, 12, h(3, 12)), ev(EL, 6005, h(3, 12)), ev(KG, 13, h(16, 30))}),
       join(arrivalIvs(),
            {{h(7, 30), h(16, 30), "odhad příchodu 7:30 (obvyklý) – " + restart + " v 5. 3. 03:12",
              "vypnutí Windows"}})},
      {"an update restart shut down before the usual arrival is dropped",
       join(arrivals(), {ev(U32, 1074, h(3, 10), kSystem), ev(KG, 13, h(3, 11)),
                         ev(KG, 12, h(3, 12)), ev(EL, 6005, h(3, 12)), ev(KG, 13, h(7, 0))}),
       arrivalIvs()},
      {"a restart asked for by the user is attended",
       {ev(KG, 12, h(8, 0)), ev(U32, 1074, h(12, 0), kUser), ev(KG, 12, h(12, 3)),
        ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "vypnutí / restart spuštěné"},
        {h(12, 3), h(17, 0), "start Windows", "vypnutí Windows"}}},
      {"an account starting with NT in any letter case is the system's; the log start ends it",
       {ev(U32, 1074, h(3, 10), {{"param7", "nt service\\TrustedInstaller"}}), ev(KG, 12, h(3, 12)),
        ev(EL, 6005, h(3, 12)), ev(KG, 13, h(9, 0)), ev(KG, 12, at(2025, 3, 6, 7, 50)),
        ev(KG, 13, at(2025, 3, 6, 16, 0))},
       {{h(7, 50), h(9, 0), "odhad příchodu 7:50 (obvyklý) – " + restart + " v 5. 3. 03:12",
         "vypnutí Windows"},
        {at(2025, 3, 6, 7, 50), at(2025, 3, 6, 16, 0), "start Windows", "vypnutí Windows"}},
       at(2025, 3, 6, 20, 0)},
      {"a device wake at night ends before the usual arrival: dropped",
       {ev(PT, 1, h(2, 0, 10),
           {{"WakeTime", winTime(h(2, 0))}, {"WakeSourceType", "5"}, {"WakeSourceText", ""}}),
        ev(KP, 42, h(2, 20))},
       {}},
      {"a device wake running into the morning starts at the usual arrival",
       {ev(PT, 1, h(6, 50, 10),
           {{"WakeTime", winTime(h(6, 50))},
            {"WakeSourceType", "5"},
            {"WakeSourceText", "Intel(R) Ethernet"}}),
        ev(KP, 42, h(9, 0))},
       {{h(7, 0), h(9, 0),
         "odhad příchodu 7:00 (obvyklý) – probuzení zařízením Intel(R) Ethernet (ne uživatelem) "
         "v 5. 3. 06:50",
         "uspání / hibernace"}}},
      {"a device wake that the user takes over within 300 s stays where it began",
       {ev(PT, 1, h(7, 58, 10), {{"WakeTime", winTime(h(7, 58))}, {"WakeSourceType", "5"}}),
        ev(KP, 507, h(8, 1)), ev(KP, 42, h(12, 0))},
       {{h(7, 58), h(12, 0), "probuzení zařízením síť (ne uživatelem)", "uspání / hibernace"}}},
      {"a crash: the morning ends at the log's last record before the next start",
       {ev(KG, 12, h(8, 0)), ev(KP, 41, h(13, 0)), ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(11, 47), "start Windows", "odhad – poslední záznam v protokolu"},
        {h(13, 0), h(17, 0), "start po pádu / výpadku", "vypnutí Windows"}},
       h(20, 0),
       h(11, 47),
       std::pair{h(8, 0), h(12, 59, 30)}},
      {"a crash with nothing in the log between: the morning is dropped",
       {ev(KG, 12, h(8, 0)), ev(KP, 41, h(13, 0)), ev(KG, 13, h(17, 0))},
       {{h(13, 0), h(17, 0), "start po pádu / výpadku", "vypnutí Windows"}}},
      {"an estimate after the scan ends at now; a start after now is dropped",
       {ev(KG, 12, h(8, 0)), ev(KP, 41, h(13, 0))},
       {{h(8, 0), h(11, 0), "start Windows", "teď (stále běží)"}},
       h(11, 0),
       h(11, 47)},
      {"an on point 300 s after the start joins it",
       {ev(KG, 12, h(8, 0)), ev(KP, 41, h(8, 5)), ev(KG, 13, h(12, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "vypnutí Windows"}}},
      {"an on point 301 s after the start opens a new interval",
       {ev(KG, 12, h(8, 0)), ev(KP, 41, h(8, 5, 1)), ev(KG, 13, h(12, 0))},
       {{h(8, 5, 1), h(12, 0), "start po pádu / výpadku", "vypnutí Windows"}}},
      {"119 s is too short", {ev(KG, 12, h(8, 0)), ev(KG, 13, h(8, 1, 59))}, {}},
      {"120 s is kept",
       {ev(KG, 12, h(8, 0)), ev(KG, 13, h(8, 2))},
       {{h(8, 0), h(8, 2), "start Windows", "vypnutí Windows"}}},
      {"still running at the scan",
       {ev(KG, 12, h(8, 0))},
       {{h(8, 0), h(10, 0), "start Windows", "teď (stále běží)"}},
       h(10, 0)},
      {"an off point after the scan ends at now",
       {ev(KG, 12, h(8, 0)), ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "teď (stále běží)"}},
       h(12, 0)},
      {"equal times keep the log's order: off, then on",
       {ev(KG, 12, h(8, 0)), ev(KG, 13, h(12, 0)), ev(KG, 12, h(12, 0)), ev(KG, 13, h(17, 0))},
       {{h(8, 0), h(12, 0), "start Windows", "vypnutí Windows"},
        {h(12, 0), h(17, 0), "start Windows", "vypnutí Windows"}}},
      {"equal times keep the log's order: on, then off",
       {ev(KG, 12, h(8, 0)), ev(KG, 12, h(12, 0)), ev(KG, 13, h(12, 0)), ev(KG, 13, h(17, 0))},
       {}},
      {"events of other providers are no power events",
       {ev("Microsoft-Windows-Time-Service", 12, h(8, 0)), ev("EventLog", 13, h(17, 0))},
       {}},
      {"no events", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // asked collects every window the reconstruction asks the last-event function about.
    std::vector<std::pair<int64_t, int64_t>> asked;
    const int64_t answer = c.last;
    auto got = buildFromEventsDetailed(
        c.events,
        [&asked, answer](int64_t a, int64_t b) {
          asked.emplace_back(a, b);
          // Every question gets the case's fixed answer, whatever the window.
          return answer;
        },
        c.now);
    // ivs turns the results into comparable tuples of start, end and both reasons.
    EXPECT_EQ(ivs(got), c.want);
    // Every reconstructed interval comes with source "import" and an empty P.
    for (const ImpSeg& s : got) {
      EXPECT_EQ(s.Src, "import");
      EXPECT_EQ(s.P, "");
    }
    if (c.asked) {
      // In the crash case the single question covers the open start 08:00 up to 12:59:30, 30 s
      // before the next start at 13:00. Its answer, 11:47, becomes the estimated end.
      EXPECT_EQ(asked, std::vector{*c.asked});
    }
  }
}

// With nullptr in place of the function, the crashed morning is dropped, as when the answer is 0.
TEST_F(Reconstruct, WithoutALastEventFunctionACrashedIntervalIsDropped) {
  auto got = buildFromEventsDetailed(
      {ev(KG, 12, h(8, 0)), ev(KP, 41, h(13, 0)), ev(KG, 13, h(17, 0))}, nullptr, h(20, 0));
  EXPECT_EQ(ivs(got),
            (std::vector<Iv>{{h(13, 0), h(17, 0), "start po pádu / výpadku", "vypnutí Windows"}}));
}

// The events are given newest first, and reconstruction must not reorder the caller's vector.
TEST_F(Reconstruct, InputIsNotChanged) {
  const std::vector<RawEvent> events{ev(KG, 13, h(17, 0)), ev(KG, 12, h(8, 0))};
  const std::vector<RawEvent> copy = events;
  (void)buildFromEventsDetailed(events, nullptr, h(20, 0));
  ASSERT_EQ(events.size(), copy.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].T, copy[i].T);
}

// The usual arrival is the upper middle of the attended working-day starts
// between 04:00 and 10:59; an unattended interval on Monday 10 March shows it.
TEST_F(Reconstruct, UsualArrival) {
  // day builds a start at hh:mm and an end at endH:00 on the given day of March 2025.
  auto day = [](int d, int hh, int mm, int endH = 16) {
    return std::vector<RawEvent>{ev(KG, 12, at(2025, 3, d, hh, mm)),
                                 ev(KG, 13, at(2025, 3, d, endH, 0))};
  };
  // A device wake at 05:00 on Monday 10 March runs until a sleep at 12:00. It comes before every
  // candidate arrival, so its start is moved, and the reason names the arrival that was used.
  const std::vector<RawEvent> wake{
      ev(PT, 1, at(2025, 3, 10, 5, 0, 10),
         {{"WakeTime", winTime(at(2025, 3, 10, 5, 0))}, {"WakeSourceType", "5"}}),
      ev(KP, 42, at(2025, 3, 10, 12, 0))};
  // With 06:50, 07:10, 07:30 and 08:40, the upper middle of four is the third, 07:30. Without
  // 03:59 and 11:00 only 08:05 remains. Saturday 8 March does not count, which leaves 09:15. A
  // lone weekend start gives the default 7:00.
  struct {
    const char* name;
    std::vector<std::vector<RawEvent>> days;
    const char* arrival;
  } cases[] = {
      {"four starts: the upper middle",
       {day(3, 6, 50), day(4, 7, 10), day(5, 7, 30), day(6, 8, 40)},
       "7:30"},
      {"starts at 03:59 and at 11:00 do not count",
       {day(3, 3, 59), day(4, 11, 0, 18), day(5, 8, 5)},
       "8:05"},
      {"a weekend start does not count", {day(8, 6, 0), day(4, 9, 15)}, "9:15"},
      {"nothing to learn from: 7:00", {day(8, 9, 0)}, "7:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wake comes first and the days follow, so the events are not in time order.
    std::vector<RawEvent> events = wake;
    for (const auto& d : c.days) events.insert(events.end(), d.begin(), d.end());
    auto got = buildFromEventsDetailed(events, nullptr, at(2025, 3, 10, 20, 0));
    ASSERT_FALSE(got.empty());
    // The wake on 10 March is later than every other day, so its interval is last.
    const ImpSeg& last = got.back();
    EXPECT_EQ(last.Start,
              std::string("odhad příchodu ") + c.arrival +
                  " (obvyklý) – probuzení zařízením síť (ne uživatelem) v 10. 3. 05:00");
  }
}

TEST_F(Reconstruct, TextsFollowTheLanguage) {
  // In English both texts change. The 06:50 device wake starts at the default 7:00, and the start
  // at 11:30 runs until now, 12:30.
  setLang("en");
  auto got = buildFromEventsDetailed(
      {ev(PT, 1, h(6, 50, 10), {{"WakeTime", winTime(h(6, 50))}, {"WakeSourceType", "5"}}),
       ev(KP, 42, h(9, 0)), ev(KG, 12, h(11, 30))},
      nullptr, h(12, 30));
  EXPECT_EQ(ivs(got),
            (std::vector<Iv>{
                {h(7, 0), h(9, 0),
                 "estimated arrival 7:00 (usual) – woken by device network (not by the user) at "
                 "5. 3. 06:50",
                 "sleep / hibernation"},
                {h(11, 30), h(12, 30), "start Windows", "now (still running)"}}));
}

}  // namespace
}  // namespace tallox
