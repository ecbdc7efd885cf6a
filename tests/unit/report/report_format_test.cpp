// Colour texts of the reports, month keys, the months of an export request,
// file names and days with work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/localtime.h"
#include "report/pdf.h"
#include "report/pdf_project.h"
#include "report/pdf_worktime.h"
#include "support/sandbox.h"
#include "unit/report/pdf_tools.h"

namespace tallox {
namespace {

using test::at;
using test::exportReq;

// Each test runs in Czech, and the language is reset afterwards so English set inside a test does
// not leak.
class ReportFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { setLang("cs"); }
  void TearDown() override { resetLangForTest(); }
};

TEST_F(ReportFormatTest, ColourTexts) {
  // Upper- and lower-case hex give the same colour: 0x6d = 109, 0x5b = 91, 0xd0 = 208.
  EXPECT_EQ(hexRGB("#6d5bd0"), (rgb{109, 91, 208}));
  EXPECT_EQ(hexRGB("#6D5BD0"), (rgb{109, 91, 208}));
  // Wrong length, no "#", a non-hex digit, a name or a trailing space all fall back to kAccent.
  for (const char* bad : {"#6d5bd", "purple", "", "6d5bd0a", "#6d5bdg", "#6d5bd0 "}) {
    EXPECT_EQ(hexRGB(bad), kAccent) << bad;
  }
}

TEST_F(ReportFormatTest, MonthKeys) {
  auto k = parseMonthKey("2025-03");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->year, 2025);
  EXPECT_EQ(k->month, 3);
  // Only a key of the form YYYY-MM with month 01 to 12 parses; spaces, a day part or a one-digit
  // month are rejected.
  for (const char* bad : {"2025-3", "2025-13", "2025-00", "2025-03-01", " 2025-03", "březen", ""}) {
    EXPECT_FALSE(parseMonthKey(bad)) << bad;
  }
}

// Months holds the start instant of each month (the first is at(2025, 1, 1)); this turns them into
// "YYYY-MM" keys for comparison.
std::vector<std::string> keys(const ExportMonths& m) {
  std::vector<std::string> out;
  for (int64_t t : m.Months) out.push_back(monthKeyOf(t));
  return out;
}

TEST_F(ReportFormatTest, MonthsOfAnExport) {
  const int64_t march = at(2025, 3, 20, 10);

  // In the current year, a year request runs from January up to the month of `march`; the "11" in
  // From is ignored.
  auto year = monthsFor(march, exportReq("year", "2025-11"));
  ASSERT_TRUE(year);
  EXPECT_EQ(keys(*year), (std::vector<std::string>{"2025-01", "2025-02", "2025-03"}));
  EXPECT_EQ(year->Base, "Tallox_2025");
  EXPECT_EQ(year->Months.front(), at(2025, 1, 1));

  // A year still in the future gives only its January.
  auto future = monthsFor(march, exportReq("year", "2026-05"));
  ASSERT_TRUE(future);
  EXPECT_EQ(keys(*future), (std::vector<std::string>{"2026-01"}));
  EXPECT_EQ(future->Base, "Tallox_2026");

  // A past year gives all 12 months.
  auto past = monthsFor(march, exportReq("year", "2024-02"));
  ASSERT_TRUE(past);
  EXPECT_EQ(past->Months.size(), 12u);

  // From and To are swapped when reversed, and the base name then reads in ascending order.
  auto reversed = monthsFor(march, exportReq("range", "2025-06", "2025-01"));
  ASSERT_TRUE(reversed);
  EXPECT_EQ(keys(*reversed), (std::vector<std::string>{"2025-01", "2025-02", "2025-03", "2025-04",
                                                       "2025-05", "2025-06"}));
  EXPECT_EQ(reversed->Base, "Tallox_2025-01_az_2025-06");

  // 2024-01 to 2028-12 is exactly 60 months, the most allowed; one more month fails.
  auto sixty = monthsFor(march, exportReq("range", "2024-01", "2028-12"));
  ASSERT_TRUE(sixty);
  EXPECT_EQ(sixty->Months.size(), 60u);
  EXPECT_EQ(monthKeyOf(sixty->Months.back()), "2028-12");

  auto sixtyOne = monthsFor(march, exportReq("range", "2024-01", "2029-01"));
  ASSERT_FALSE(sixtyOne);
  EXPECT_EQ(sixtyOne.error().message(), "rozsah je delší než 5 let");

  auto month = monthsFor(march, exportReq("month", "2025-03"));
  ASSERT_TRUE(month);
  EXPECT_EQ(keys(*month), (std::vector<std::string>{"2025-03"}));
  EXPECT_EQ(month->Base, "Tallox_2025-03");
  // Any other kind is a single month too.
  EXPECT_EQ(monthsFor(march, exportReq("", "2024-07"))->Base, "Tallox_2024-07");

  setLang("en");
  EXPECT_EQ(monthsFor(march, exportReq("range", "2025-01", "2025-06"))->Base,
            "Tallox_2025-01_to_2025-06");
  EXPECT_EQ(monthsFor(march, exportReq("range", "2024-01", "2029-01")).error().message(),
            "the range is longer than 5 years");
}

TEST_F(ReportFormatTest, BadMonthKeysAreQuoted) {
  // The bad key is quoted in the message with its inner quote escaped.
  auto from = monthsFor(0, exportReq("month", "2025-3\""));
  ASSERT_FALSE(from);
  EXPECT_EQ(from.error().message(), "neplatný měsíc \"2025-3\\\"\"");
  // The range checks `from` first, then `to`.
  auto to = monthsFor(0, exportReq("range", "2025-01", "x"));
  ASSERT_FALSE(to);
  EXPECT_EQ(to.error().message(), "neplatný měsíc \"x\"");
  // With both keys bad, the error names `from`, here the empty string.
  EXPECT_EQ(monthsFor(0, exportReq("range", "", "x")).error().message(), "neplatný měsíc \"\"");
  setLang("en");
  EXPECT_EQ(monthsFor(0, exportReq("year", "2025")).error().message(), "invalid month \"2025\"");
}

// readRecord returns an error that is false on success.
TEST_F(ReportFormatTest, ExportRequestFromJson) {
  ExportReq r;
  ASSERT_FALSE(readRecord(Json::parse(R"({"kind":"range","from":"2025-01","to":"2025-06",
      "scope":"all","withTable":true,"open":true,"project":"*"})"),
                          r));
  EXPECT_EQ(r.Kind, "range");
  EXPECT_EQ(r.From, "2025-01");
  EXPECT_EQ(r.To, "2025-06");
  EXPECT_EQ(r.Scope, "all");
  EXPECT_TRUE(r.WithTable);
  EXPECT_TRUE(r.Open);
  EXPECT_EQ(r.Project, "*");

  ExportReq empty;
  ASSERT_FALSE(readRecord(Json::parse("{}"), empty));
  EXPECT_EQ(empty.Kind, "");
  EXPECT_FALSE(empty.WithTable);

  ExportReq wrong;
  // A wrongly typed field gives a type error naming the field.
  EXPECT_EQ(readRecord(Json::parse(R"({"withTable":"yes","kind":"year"})"), wrong).message(),
            "json: cannot unmarshal string into field \"withTable\" of type boolean");
  // the other fields are still read; the wrong one keeps its value
  EXPECT_EQ(wrong.Kind, "year");
  EXPECT_FALSE(wrong.WithTable);
  EXPECT_EQ(readRecord(Json::parse("[]"), wrong).message(),
            "json: cannot unmarshal array into an object");

  // the writer gives the keys in the table's order
  EXPECT_EQ(dumpJSON(recordToJson(r), -1),
            R"({"kind":"range","from":"2025-01","to":"2025-06","scope":"all","withTable":true,)"
            R"("open":true,"project":"*"})");
}

TEST_F(ReportFormatTest, FileSafeNames) {
  // ":" and "/" become "-", spaces become "_", and "*" is dropped; "\" also becomes "-" while
  // ?"<>| are dropped.
  EXPECT_EQ(fileSafe("Klient: A/B *nový*"), "Klient-_A-B_nový");
  EXPECT_EQ(fileSafe(R"(a\b?"<c>|d)"), "a-bcd");
  // 45 characters, several of them two bytes long: cut to 40 characters.
  std::string longName = "Žluťoučký kůň úpěl ďábelské ódy – a ještě víc";
  std::string safe = fileSafe(longName);
  EXPECT_EQ(safe, "Žluťoučký_kůň_úpěl_ďábelské_ódy_–_a_ješt");
}

TEST_F(ReportFormatTest, DaysWithWork) {
  auto s = [](int64_t a, int64_t b) { return Seg{a, b, kSrcLive, {}}; };
  // A date counts when its pieces add up to a minute, as in the month view:
  // two pieces of 40 seconds count it, two of 20 seconds do not.
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 0, 40)),
                      s(at(2025, 3, 3, 9), at(2025, 3, 3, 9, 0, 40))}),
            1);
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 0, 20)),
                      s(at(2025, 3, 3, 9), at(2025, 3, 3, 9, 0, 20))}),
            0);
  // Exactly 60 s counts a date; 59 s does not.
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 1))}), 1);
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 0, 59))}), 0);
  // Across midnight each date counts on its own part.
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 23), at(2025, 3, 4, 1))}), 2);
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 23, 59, 30), at(2025, 3, 4, 1))}), 1);
  // A segment ending exactly at midnight gives the next date nothing.
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 22), at(2025, 3, 4, 0))}), 1);
  // Several segments on one date count it once; a 23-hour day is one date.
  EXPECT_EQ(dayCount({s(at(2025, 3, 3, 8), at(2025, 3, 3, 9)),
                      s(at(2025, 3, 3, 10), at(2025, 3, 3, 11))}),
            1);
  // Midnight to midnight counts one date, not two.
  EXPECT_EQ(dayCount({s(at(2025, 3, 30, 0), at(2025, 3, 31, 0))}), 1);
  EXPECT_EQ(dayCount({}), 0);
}

TEST_F(ReportFormatTest, Amounts) {
  Project p;
  p.Rate = 850;
  // 10:20 is 10.333 h × 850 = 8 783,33 after rounding to hundredths.
  EXPECT_DOUBLE_EQ(projectAmount(p, 10 * 3600 + 20 * 60), 8783.33);
  p.Rate = 250;
  // 5 400 s is 1.5 h × 250 = 375.
  EXPECT_DOUBLE_EQ(projectAmount(p, 5400), 375);
  p.Rate = 0.3;
  // 0.3 × 0.5 h = 0.15, a half that rounds away from zero
  EXPECT_DOUBLE_EQ(projectAmount(p, 1800), 0.15);
  p.Rate = 0;
  EXPECT_DOUBLE_EQ(projectAmount(p, 3600), 0);
  // fmtNum with 2 places groups thousands with a space and uses a decimal comma in Czech.
  EXPECT_EQ(fmtNum(2, 8783.33) + " Kč", "8 783,33 Kč");
}

// A month view in which only the earliest start and latest end, in minutes of the day, are set.
MonthView viewSpan(int minFrom, int maxTo) {
  MonthView v;
  v.MinFrom = minFrom;
  v.MaxTo = maxTo;
  return v;
}

TEST_F(ReportFormatTest, ChartHours) {
  using H = std::pair<int, int>;
  // 8:10–16:40 gets an hour on each side (7–18). The short span 9–12 widens to ten hours (5–15).
  // Spans near either end of the day stay within 0–24. "full" always gives 0–24.
  EXPECT_EQ(ganttHours(viewSpan(8 * 60 + 10, 16 * 60 + 40), "auto"), (H{7, 18}));
  EXPECT_EQ(ganttHours(viewSpan(9 * 60, 12 * 60), "auto"), (H{5, 15}));
  EXPECT_EQ(ganttHours(viewSpan(420, 960), "auto"), (H{6, 17}));
  EXPECT_EQ(ganttHours(viewSpan(0, 1440), "auto"), (H{0, 24}));
  EXPECT_EQ(ganttHours(viewSpan(30, 120), "auto"), (H{0, 10}));
  EXPECT_EQ(ganttHours(viewSpan(22 * 60, 1440), "auto"), (H{14, 24}));
  EXPECT_EQ(ganttHours(viewSpan(9 * 60, 12 * 60), "full"), (H{0, 24}));
}

// A month view titled with its localized month name and year.
MonthView titled(int year, int month) {
  MonthView v;
  v.Year = year;
  v.Month = month;
  v.Title = monthName(month) + " " + std::to_string(year);
  return v;
}

TEST_F(ReportFormatTest, SummaryTitles) {
  std::vector<MonthView> whole, toMarch, across, fromFeb;
  for (int m = 1; m <= 12; ++m) whole.push_back(titled(2024, m));
  for (int m = 1; m <= 3; ++m) toMarch.push_back(titled(2025, m));
  across = {titled(2024, 11), titled(2024, 12), titled(2025, 1), titled(2025, 2)};
  fromFeb = {titled(2025, 2), titled(2025, 3)};
  // All 12 months give "Rok". January to March adds "(do března)". Other spans name their first
  // and last month.
  EXPECT_EQ(summaryTitle(whole), "Rok 2024");
  EXPECT_EQ(summaryTitle(toMarch), "Rok 2025 (do března)");
  EXPECT_EQ(summaryTitle(across), "Listopad 2024 – Únor 2025");
  EXPECT_EQ(summaryTitle(fromFeb), "Únor 2025 – Březen 2025");
  setLang("en");
  EXPECT_EQ(summaryTitle(toMarch), "Year 2025 (to March)");
}

}  // namespace
}  // namespace tallox
