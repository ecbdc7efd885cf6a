// Names and texts in the message language: numbers, hours, dates, month and
// weekday names.
#include "core/names.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using test::at;

// Every test starts in Czech and TearDown resets the language, so a setLang inside one test cannot
// change the next test's expected texts.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override { setLang("cs"); }
  void TearDown() override { resetLangForTest(); }
};

TEST_F(NamesTest, NumbersFollowTheLanguage) {
  struct Case {
    const char* lang;
    int decimals;
    double x;
    const char* want;
  };
  const Case cases[] = {
      {"cs", 2, 1234.5, "1 234,50"},
      {"en", 2, 1234.5, "1,234.50"},
      {"cs", 0, 1234567, "1 234 567"},
      {"en", 0, 1234567, "1,234,567"},
      {"cs", 1, -0.04, "−0,0"},  // the sign comes from the value before rounding
      {"cs", 2, -8783.333, "−8 783,33"},
      {"en", 1, 999.96, "1,000.0"},
      {"cs", 0, 999, "999"},
      {"cs", 2, 0, "0,00"},
      {"cs", 0, 100000, "100 000"},
  };
  // Each case sets its own language because the cases alternate between cs and en, so the
  // fixture's starting language does not decide any expected text.
  for (const Case& c : cases) {
    setLang(c.lang);
    EXPECT_EQ(fmtNum(c.decimals, c.x), c.want) << c.lang << " " << c.x;
  }
}

TEST_F(NamesTest, HoursTexts) {
  // 27000 s is 27000 / 3600 = 7.5 h, printed with one decimal and the Czech decimal comma.
  EXPECT_EQ(hStr(27000), "7,5");
  EXPECT_EQ(hStr(3600 * 1234), "1 234,0");
  // Negative values use the U+2212 minus sign, positive values get "+", and zero is printed as "0
  // h" with neither a sign nor a decimal.
  EXPECT_EQ(signedH(-5400), "−1,5 h");
  EXPECT_EQ(signedH(0), "0 h");
  EXPECT_EQ(signedH(9000), "+2,5 h");
  setLang("en");
  EXPECT_EQ(hStr(27000), "7.5");
  EXPECT_EQ(signedH(-5400), "−1.5 h");

  // H:MM rounds to the nearest minute and does not stop at 24 hours.
  EXPECT_EQ(hMin(3599), "1:00");
  // 29 s is under half a minute and rounds down to 0:00, while 30 s rounds up to 0:01.
  EXPECT_EQ(hMin(29), "0:00");
  EXPECT_EQ(hMin(30), "0:01");
  EXPECT_EQ(hMin(37200), "10:20");
  // 181800 s is 50 h and 1800 s, which gives 50:30.
  EXPECT_EQ(hMin(181800), "50:30");
}

TEST_F(NamesTest, DatesAndNames) {
  // The time 23:59 still gives the same date, and the Czech form is day. month. year with no
  // leading zeros.
  EXPECT_EQ(fmtDate(at(2025, 2, 3, 23, 59)), "3. 2. 2025");
  EXPECT_EQ(monthName(3), "Březen");
  EXPECT_EQ(monthShort(7), "Čvc");
  // The Czech genitive "března" differs from the nominative "Březen", while the English genitive
  // is just the month name.
  EXPECT_EQ(monthGenitive(3), "března");
  EXPECT_EQ(weekdayName(0), "neděle");
  setLang("en");
  EXPECT_EQ(fmtDate(at(2025, 2, 3, 0, 0)), "3 Feb 2025");
  EXPECT_EQ(monthName(12), "December");
  EXPECT_EQ(monthShort(9), "Sep");
  EXPECT_EQ(monthGenitive(3), "March");
  EXPECT_EQ(weekdayName(6), "Saturday");
}

// Out-of-range arguments: the full and two-letter names give "", the short
// and genitive month names clamp, the full weekday name wraps round.
TEST_F(NamesTest, NamesOutsideTheirRange) {
  EXPECT_EQ(monthName(0), "");
  EXPECT_EQ(monthName(13), "");
  EXPECT_EQ(weekdayShort(-1), "");
  EXPECT_EQ(weekdayShort(7), "");
  EXPECT_EQ(monthShort(0), "Led");
  EXPECT_EQ(monthShort(13), "Pro");
  EXPECT_EQ(monthGenitive(13), "prosince");
  EXPECT_EQ(weekdayName(7), "neděle");
  EXPECT_EQ(weekdayName(-1), "sobota");
}

TEST(HourTexts, OneDecimalInTheMessageLanguage) {
  struct Case {
    int64_t secs;
    const char* cs;
    const char* en;
  };
  const Case cases[] = {
      {27000, "7,5 h", "7.5 h"},   {0, "0,0 h", "0.0 h"},          {3599, "1,0 h", "1.0 h"},
      {-1800, "-0,5 h", "-0.5 h"}, {360000, "100,0 h", "100.0 h"},
  };
  // A plain TEST has no fixture, so it resets the language itself; the cs column shows that Czech
  // is the language after a reset.
  resetLangForTest();
  // Unlike signedH, these texts use an ASCII hyphen for negatives, always keep one decimal, and
  // round 3599 s up to 1,0 h.
  for (const Case& c : cases) EXPECT_EQ(fmtHours(c.secs), c.cs);
  // In Czech, trimDec turns each decimal point in the text into a comma; in English it leaves the
  // text as it is.
  EXPECT_EQ(trimDec("1.5 / 2.25"), "1,5 / 2,25");
  setLang("en");
  for (const Case& c : cases) EXPECT_EQ(fmtHours(c.secs), c.en);
  EXPECT_EQ(trimDec("1.5 / 2.25"), "1.5 / 2.25");
  resetLangForTest();
}

}  // namespace
}  // namespace tallox
