#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace tallox {
namespace {

int64_t wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Puts the process clock back for the next test, whatever this one did.
class ProcessClock : public ::testing::Test {
 protected:
  void TearDown() override { resetClock(); }
};

TEST_F(ProcessClock, ReadsTheWallClockUntilMoved) {
  EXPECT_EQ(clockShiftMillis(), 0);
  int64_t before = wallMillis();
  int64_t ms = nowUnixMillis();
  int64_t s = nowUnix();
  int64_t after = wallMillis();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_GE(s, before / 1000);
  EXPECT_LE(s, after / 1000);
}

TEST_F(ProcessClock, StartsAtTheGivenInstantAndRunsOn) {
  const int64_t pin = 1792969170000;  // 2026-10-25 23:59:30 in Prague
  setClockNow(pin);
  int64_t first = nowUnixMillis();
  EXPECT_GE(first, pin);
  EXPECT_LT(first, pin + 60'000);
  EXPECT_EQ(nowUnix(), nowUnixMillis() / 1000);
  // real time passes on the moved clock too
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(nowUnixMillis() - first, 30);
  // moving it again replaces the pin, also backwards
  setClockNow(1000);
  EXPECT_GE(nowUnixMillis(), 1000);
  EXPECT_LT(nowUnixMillis(), first);
  EXPECT_LT(clockShiftMillis(), 0);

  resetClock();
  EXPECT_EQ(clockShiftMillis(), 0);
  int64_t before = wallMillis();
  int64_t ms = nowUnixMillis();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, wallMillis());
}

TEST_F(ProcessClock, ReadersOnOtherThreadsSeeOneClockOrTheOther) {
  // one writer moves the clock between two instants a year apart while
  // readers read it: every reading belongs to one of the two clocks
  const int64_t a = 1767222000000;  // 2026-01-01
  const int64_t b = 1798758000000;  // 2027-01-01
  const int64_t slack = 10 * 60 * 1000;
  setClockNow(a);
  std::atomic<bool> stop{false};
  std::atomic<int> strays{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        int64_t t = nowUnixMillis();
        bool nearA = t >= a && t < a + slack;
        bool nearB = t >= b && t < b + slack;
        if (!nearA && !nearB) strays.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) setClockNow(i % 2 ? a : b);
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(strays.load(), 0);
}

TEST(ClockInstant, Forms) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {
      {"1792969170", 1792969170},
      {"0", 0},
      {"2026-10-25T23:59:30", 1792969170},
      {"2026-10-25 23:59:30", 1792969170},
      {"2026-10-25T23:59", 1792969140},
      // the repeated hour when summer time ends: its first, summer-time pass
      {"2026-10-25T02:30:00", 1792888200},
      {"2026-10-25T03:00:00", 1792893600},
      // either side of the hour that spring skips
      {"2026-03-29T01:59:59", 1774745999},
      {"2026-03-29T03:00:00", 1774746000},
      {"2026-12-31T23:59:59", 1798757999},
      {"2027-01-01T00:00", 1798758000},
      {"2024-02-29T12:00", 1709204400},
  };
  for (const Case& c : cases) {
    auto got = parseClockInstant(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ClockInstant, Refused) {
  for (const char* text :
       {"", " 1792969170", "-5", "1792969170123456", "17929691.5", "2026-10-25", "23:59:30",
        "2026-10-25T23:59:30Z", "2026-10-25T23:59:3", "2026-10-25X23:59:30", "2026-10-25T24:00",
        "2026-10-25T23:60", "2026-10-25T23:59:60", "2026-02-29T10:00", "2026-13-01T10:00",
        "2026-10-25T2:59:30", "2026/10/25 23:59:30"}) {
    auto got = parseClockInstant(text);
    ASSERT_FALSE(got) << text << " gave " << *got;
    EXPECT_NE(got.error().message().find("expected Unix seconds or a local"), std::string::npos)
        << got.error().message();
  }
  // a wall time that the clock skips when summer time begins
  auto gap = parseClockInstant("2026-03-29T02:30");
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message(),
            "2026-03-29T02:30 does not exist in the local zone (the clock skips it)");
}

}  // namespace
}  // namespace tallox
