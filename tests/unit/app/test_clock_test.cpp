// The clock pin at start-up. This file is compiled twice: into the app's
// unit tests with TALLOX_TEST_CLOCK as the build was configured, and into
// tallox_clock_off_tests together with app/test_clock.cpp compiled as a
// build without the option, where TALLOX_TEST_NOW must have no effect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "core/clock.h"

namespace tallox {
namespace {

class TestClock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("TALLOX_TEST_NOW")) saved_ = v;
  }
  void TearDown() override {
    if (saved_)
      setenv("TALLOX_TEST_NOW", saved_->c_str(), 1);
    else
      unsetenv("TALLOX_TEST_NOW");
    resetClock();
  }
  std::optional<std::string> saved_;
};

#if TALLOX_TEST_CLOCK

TEST_F(TestClock, TheVariablePinsTheClock) {
  struct Case {
    const char* value;
    int64_t pin;
  };
  const Case cases[] = {
      {"2026-10-25T23:59:30", 1792969170},  // 23:59:30 on the 25-hour day
      {"2026-03-28 23:59:30", 1774738770},  // the evening before the 23-hour day
      {"1798757970", 1798757970},           // 2026-12-31 23:59:30
  };
  for (const Case& c : cases) {
    setenv("TALLOX_TEST_NOW", c.value, 1);
    Error e = startTestClock();
    ASSERT_FALSE(e) << c.value << ": " << e.message();
    int64_t now = nowUnix();
    EXPECT_GE(now, c.pin) << c.value;
    EXPECT_LT(now, c.pin + 60) << c.value;
  }
}

TEST_F(TestClock, NoValueLeavesTheWallClock) {
  unsetenv("TALLOX_TEST_NOW");
  EXPECT_FALSE(startTestClock());
  EXPECT_EQ(clockShiftMillis(), 0);
  setenv("TALLOX_TEST_NOW", "", 1);
  EXPECT_FALSE(startTestClock());
  EXPECT_EQ(clockShiftMillis(), 0);
}

TEST_F(TestClock, ABadValueIsAnErrorAndMovesNothing) {
  for (const char* value : {"tomorrow", "2026-03-29T02:30", "2026-10-25T23:59:30+01:00"}) {
    setenv("TALLOX_TEST_NOW", value, 1);
    Error e = startTestClock();
    ASSERT_TRUE(e) << value;
    EXPECT_EQ(e.message().rfind("TALLOX_TEST_NOW: ", 0), 0u) << e.message();
    EXPECT_NE(e.message().find(value), std::string::npos) << e.message();
    EXPECT_EQ(clockShiftMillis(), 0) << value;
  }
}

#else

TEST_F(TestClock, BuildsWithoutTheOptionIgnoreTheVariable) {
  for (const char* value : {"2026-10-25T23:59:30", "1000000000", "tomorrow"}) {
    setenv("TALLOX_TEST_NOW", value, 1);
    EXPECT_FALSE(startTestClock()) << value;
    EXPECT_EQ(clockShiftMillis(), 0) << value;
  }
}

#endif

}  // namespace
}  // namespace tallox
