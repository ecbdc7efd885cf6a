// Work-time reports written as real PDFs from a store on a temporary data
// folder and read back with poppler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "core/version.h"
#include "platform/eventlog.h"
#include "report/pdf.h"
#include "report/pdf_worktime.h"
#include "unit/report/pdf_tools.h"

namespace tallox {
namespace {

using test::at;
using test::expectInsideMargin;
using test::exportReq;
using test::has;
using test::keep;
using test::lineAndNext;
using test::lines;
using test::lineWith;
using test::PdfFile;

// Imported segments are named after the system's log: the journal on Linux,
// the event log on Windows.
bool onJournal() {
  return platform::systemLog() == platform::SystemLog::Journal;
}
const char* importedCs() {
  return onJournal() ? "doplněno ze systémového žurnálu" : "doplněno z protokolu Windows";
}
const char* importedNoteCs() {
  return onJournal() ? "* úsek doplněný ze systémového žurnálu"
                     : "* úsek doplněný z protokolu Windows";
}
const char* importedEn() {
  return onJournal() ? "filled in from the system journal" : "filled in from the Windows log";
}

Seg seg(int64_t s, int64_t e, const std::string& src = kSrcLive) {
  return Seg{s, e, src, {}};
}

// Every font of the document is Carlito, embedded as a subset with a
// Unicode map, and both styles are used.
void expectCarlitoOnly(const PdfFile& pdf) {
  auto ls = lines(pdf.fonts());
  ASSERT_GE(ls.size(), 3u) << pdf.fonts();
  bool regular = false;
  bool bold = false;
  for (size_t i = 2; i < ls.size(); ++i) {
    EXPECT_TRUE(has(ls[i], "Carlito")) << ls[i];
    EXPECT_TRUE(has(ls[i], "yes yes yes")) << ls[i];
    if (has(ls[i], "Carlito-Bold")) {
      bold = true;
    } else if (has(ls[i], "Carlito")) {
      regular = true;
    }
  }
  EXPECT_TRUE(regular && bold) << pdf.fonts();
}

// March 2025 of the PC "desk" with the default lunch of 30 minutes inside
// 10:00–11:30 and a fund of 21 working days × 8 h = 168 h:
//   Mon  3  08:00–16:30            8.5 h − 30 min lunch = 8:00
//   Tue  4  07:30–12:00 12:30–17:15 9.25 h − 30 min     = 8:45
//   Wed  5  09:00–10:00 (manual) 12:00–18:00, no time in the window = 7:00
//   Thu  6  13:00–19:20 (home, never reduced)           = 6:20
//   Fri  7  note "Lékař", no time
//   Mon 10  06:45–15:00 (import) − 30 min               = 7:45
//   Sat 15  14:00–15:10                                 = 1:10
//   Mon 31  08:00–20:00 − 30 min                        = 11:30 (longest)
// Total 50:30 on 7 days; average 25 971 s (7,2 h); difference −117,5 h.
// Weeks: 9 (1–2 Mar) 0 h, 10 30,1 h, 11 8,9 h, 12 and 13 0 h, 14 (31 Mar) 11,5 h.
class WorkTimeReportTest : public test::ReportTest {
 protected:
  void addMarch() {
    add({seg(at(2025, 3, 3, 8), at(2025, 3, 3, 16, 30)),
         seg(at(2025, 3, 4, 7, 30), at(2025, 3, 4, 12)),
         seg(at(2025, 3, 4, 12, 30), at(2025, 3, 4, 17, 15)),
         seg(at(2025, 3, 5, 9), at(2025, 3, 5, 10), kSrcManual),
         seg(at(2025, 3, 5, 12), at(2025, 3, 5, 18)),
         seg(at(2025, 3, 6, 13), at(2025, 3, 6, 19, 20), kSrcHome),
         seg(at(2025, 3, 10, 6, 45), at(2025, 3, 10, 15), kSrcImport),
         seg(at(2025, 3, 15, 14), at(2025, 3, 15, 15, 10)),
         seg(at(2025, 3, 31, 8), at(2025, 3, 31, 20))});
    ASSERT_FALSE(st->SetDayInfo("desk", "2025-03-07", "Lékař", false));
  }
  void setReportName(const std::string& name) {
    Settings s = st->GetSettings();
    s.ReportName = name;
    ASSERT_FALSE(st->SaveSettings(s));
  }
  // The text inside key-figure box i (0–3) of a page.
  std::string box(const PdfFile& pdf, int page, int i) {
    return pdf.textIn(page, kKpiX[i], kKpiY, kKpiW, kKpiH);
  }
  const int64_t june = at(2025, 6, 15, 12, 0);
};

TEST_F(WorkTimeReportTest, MonthOverviewAndDayTable) {
  addMarch();
  setReportName("Jan Novák");
  auto w = write(exportReq("month", "2025-03", "", true), june);
  EXPECT_EQ(w.name, "Tallox_2025-03.pdf");
  test::expectFooters(w.pdf, 2);
  expectCarlitoOnly(w.pdf);
  std::string info = w.pdf.info();
  EXPECT_TRUE(has(info, "Tallox – Tallox_2025-03")) << info;
  EXPECT_TRUE(has(info, format("Tallox %s", kVersion))) << info;
  EXPECT_TRUE(has(info, "Jan Novák")) << info;
  EXPECT_TRUE(has(info, "A4")) << info;

  // Overview: title, subject, total and the four boxes.
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Výkaz pracovní doby"));
  EXPECT_TRUE(has(p1, "Březen 2025"));
  EXPECT_TRUE(has(p1, "Jan Novák · PC desk"));
  EXPECT_TRUE(has(w.pdf.textIn(1, 120, 25, 77, 14), "50,5 h"));
  EXPECT_TRUE(has(p1, "odpracováno (PC zapnuté, bez spánku)"));
  EXPECT_TRUE(has(p1, format("Tallox %s · vygenerováno 15. 6. 2025 12:00", kVersion)));
  std::string b0 = box(w.pdf, 1, 0), b1 = box(w.pdf, 1, 1), b2 = box(w.pdf, 1, 2),
              b3 = box(w.pdf, 1, 3);
  EXPECT_TRUE(has(b0, "Fond měsíce") && has(b0, "168,0 h") && has(b0, "21 prac. dní × 8,00 h"))
      << b0;
  EXPECT_TRUE(has(b1, "Rozdíl proti fondu") && has(b1, "−117,5 h")) << b1;
  EXPECT_FALSE(has(b0, "Rozdíl") || has(b1, "168,0") || has(b3, "dny s alespoň")) << b0 << b1;
  EXPECT_TRUE(has(b2, "Odpracované dny") && has(b2, "7") && has(b2, "dny s alespoň minutou")) << b2;
  EXPECT_TRUE(has(b3, "Průměr na den") && has(b3, "7,2 h") && has(b3, "nejdelší Po 31. 3. 11,5 h"))
      << b3;

  // Chart: 06:45–20:00 widens to 5–21, more than 14 hours, so even hours only.
  auto [hours, _] = lineAndNext(p1, "hodin");
  EXPECT_TRUE(has(hours, "6") && has(hours, "8") && has(hours, "20")) << hours;
  EXPECT_FALSE(has(hours, " 5 ") || has(hours, "21") || has(hours, " 7 ")) << hours;
  EXPECT_TRUE(has(lineAndNext(p1, " 7.").first, "Lékař"));
  EXPECT_TRUE(has(lineAndNext(p1, "31.").first, "11,5"));
  EXPECT_TRUE(has(lineAndNext(p1, " 6.").first, "6,3"));
  for (const char* legend : {"PC běželo (záznam Tallox)", importedCs(), "doplněno ručně",
                             "práce z projektového režimu (bez oběda)", "víkend", "svátek"}) {
    EXPECT_TRUE(has(p1, legend)) << legend;
  }

  // Day table with the sources marked and week subtotals after each Sunday
  // and after the last day of the month.
  std::string p2 = w.pdf.text(2);
  EXPECT_TRUE(has(p2, "Březen 2025 · PC desk"));
  EXPECT_TRUE(has(p2, "Přehled po dnech"));
  EXPECT_TRUE(has(lineAndNext(p2, "4. 3. 2025").first, "07:30–12:00,  12:30–17:15") ||
              has(lineAndNext(p2, "4. 3. 2025").first, "07:30–12:00, 12:30–17:15"));
  EXPECT_TRUE(has(lineAndNext(p2, "5. 3. 2025").first, "09:00–10:00°"));
  EXPECT_TRUE(has(lineAndNext(p2, "6. 3. 2025").first, "13:00–19:20⁺"));
  EXPECT_TRUE(has(lineAndNext(p2, "10. 3. 2025").first, "06:45–15:00*"));
  EXPECT_TRUE(has(lineAndNext(p2, "7. 3. 2025").first, "Lékař"));
  auto [mar31, after31] = lineAndNext(p2, "31. 3. 2025");
  EXPECT_TRUE(has(mar31, "pondělí") && has(mar31, "08:00") && has(mar31, "20:00") &&
              has(mar31, "11:30"))
      << mar31;
  EXPECT_TRUE(has(after31, "11,5 h") && has(after31, "týden 14")) << after31;
  struct WeekLine {
    const char* sunday;
    const char* sum;
    const char* week;
  };
  for (const WeekLine& wl :
       {WeekLine{"2. 3. 2025", "0,0 h", "týden 9"}, WeekLine{"9. 3. 2025", "30,1 h", "týden 10"},
        WeekLine{"16. 3. 2025", "8,9 h", "týden 11"}, WeekLine{"23. 3. 2025", "0,0 h", "týden 12"},
        WeekLine{"30. 3. 2025", "0,0 h", "týden 13"}}) {
    auto [row, next] = lineAndNext(p2, wl.sunday);
    EXPECT_TRUE(has(row, "neděle")) << row;
    EXPECT_TRUE(has(next, wl.sum) && has(next, wl.week)) << wl.sunday << ": " << next;
  }
  auto total = lineAndNext(p2, "Celkem Březen 2025").first;
  EXPECT_TRUE(has(total, "50:30") && has(total, "= 50,5 h · fond 168,0 h · 7 odpracovaných dní"))
      << total;
  for (const char* note :
       {"Čas = doba, kdy PC běželo, bez spánku a po odečtení oběda 30 min (v okně 10:00–11:30;",
        importedNoteCs(), "° úsek doplněný nebo upravený ručně",
        "⁺ práce zvolená v projektovém režimu"}) {
    EXPECT_TRUE(has(p2, note)) << note;
  }
  // The four footnotes stay above the footer.
  EXPECT_TRUE(has(w.pdf.textIn(2, 10, 279, 190, 5), "⁺ práce")) << w.pdf.textIn(2, 10, 279, 190, 5);
  expectInsideMargin(w.pdf, 1);
  expectInsideMargin(w.pdf, 2);
  keep(w.pdf, 1, "month_overview");
  keep(w.pdf, 2, "day_table");
}

TEST_F(WorkTimeReportTest, EnglishMonth) {
  addMarch();
  setLang("en");
  auto w = write(exportReq("month", "2025-03", "", true), june);
  EXPECT_EQ(w.name, "Tallox_2025-03.pdf");
  test::expectFooters(w.pdf, 2, "page");
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Work time report"));
  EXPECT_TRUE(has(p1, "March 2025"));
  EXPECT_TRUE(has(p1, "50.5 h"));
  EXPECT_TRUE(has(p1, "worked (PC on, without sleep)"));
  EXPECT_TRUE(has(p1, format("Tallox %s · generated 15 Jun 2025 12:00", kVersion)));
  EXPECT_TRUE(has(box(w.pdf, 1, 0), "21 working days × 8.00 h"));
  EXPECT_TRUE(has(box(w.pdf, 1, 1), "Difference to target") && has(box(w.pdf, 1, 1), "−117.5 h"));
  EXPECT_TRUE(has(box(w.pdf, 1, 3), "longest Mo 31 Mar 11.5 h"));
  for (const char* legend :
       {"PC running (Tallox record)", importedEn(), "added manually",
        "work from project mode (no lunch deducted)", "weekend", "public holiday"}) {
    EXPECT_TRUE(has(p1, legend)) << legend;
  }
  std::string p2 = w.pdf.text(2);
  EXPECT_TRUE(has(p2, "Overview by day"));
  EXPECT_TRUE(has(p2, "Segments (PC on)"));
  EXPECT_TRUE(has(lineAndNext(p2, "9 Mar 2025").first, "Sunday"));
  EXPECT_TRUE(has(lineAndNext(p2, "9 Mar 2025").second, "30.1 h"));
  EXPECT_TRUE(has(lineAndNext(p2, "9 Mar 2025").second, "week 10"));
  EXPECT_NE(
      lineWith(p2, {"Total March 2025", "50:30", "= 50.5 h · target 168.0 h · 7 days worked"}), "");
  EXPECT_TRUE(has(p2, "° segment added or edited manually"));
  expectInsideMargin(w.pdf, 1);
  expectInsideMargin(w.pdf, 2);
}

TEST_F(WorkTimeReportTest, EmptyMonthStillHasItsPagesAndHolidays) {
  // April 2025: Good Friday and Easter Monday, nothing recorded.
  auto w = write(exportReq("month", "2025-04", "", true, "", "all"), june);
  EXPECT_EQ(w.name, "Tallox_2025-04.pdf");
  test::expectFooters(w.pdf, 2);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Duben 2025"));
  EXPECT_TRUE(has(p1, "všechna PC"));
  EXPECT_TRUE(has(box(w.pdf, 1, 0), "160,0 h"));
  EXPECT_TRUE(has(box(w.pdf, 1, 1), "−160,0 h"));
  EXPECT_FALSE(has(box(w.pdf, 1, 3), "nejdelší"));
  EXPECT_TRUE(has(lineAndNext(p1, "18.").first, "Velký pátek"));
  EXPECT_TRUE(has(lineAndNext(p1, "21.").first, "Velikonoční pondělí"));
  // A month without segments shows 6 to 17.
  auto hours = lineAndNext(p1, "hodin").first;
  EXPECT_TRUE(has(hours, "6") && has(hours, "17") && has(hours, "11")) << hours;
  std::string p2 = w.pdf.text(2);
  EXPECT_TRUE(has(lineAndNext(p2, "18. 4. 2025").first, "Velký pátek"));
  EXPECT_TRUE(has(lineAndNext(p2, "Celkem Duben 2025").first, "0:00"));
  EXPECT_FALSE(has(p2, "úsek doplněný"));
}

TEST_F(WorkTimeReportTest, CurrentMonthComparesWithTheFundToDate) {
  add({seg(at(2025, 3, 3, 12), at(2025, 3, 3, 20)), seg(at(2025, 3, 11, 12), at(2025, 3, 11, 18))});
  // Today is Wednesday 12 March: 8 working days × 8 h so far, 14 h worked.
  auto w = write(exportReq("month", "2025-03"), at(2025, 3, 12, 12));
  std::string b1 = box(w.pdf, 1, 1);
  EXPECT_TRUE(has(b1, "Rozdíl k dnešku") && has(b1, "−50,0 h")) << b1;
  keep(w.pdf, 1, "month_current");
}

TEST_F(WorkTimeReportTest, DayTableCellsOfAHandBuiltMonth) {
  // A running segment, a segment to midnight, a long day of short pieces and
  // a note next to the segments, built straight from segments and notes.
  const int64_t now = at(2025, 3, 12, 15, 0);
  Segs segs = {seg(at(2025, 3, 10, 22), at(2025, 3, 11, 2)), seg(at(2025, 3, 12, 13), now)};
  for (int i = 0; i < 16; ++i) {
    int64_t s = at(2025, 3, 4, 8) + i * 1200;
    segs.push_back(seg(s, s + 600));
  }
  std::sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) { return a.S < b.S; });
  std::map<std::string, DayInfo> notes = {{"2025-03-10", {"Porada", false}}};
  Settings set = st->GetSettings();
  MonthView v =
      buildMonthWith(segs, notes, seg(at(2025, 3, 12, 13), now), 2025, 3, true, 8, set, now);
  auto doc = newPDF(*st, "this", now);
  tablePage(*doc, v);
  PdfFile pdf = save(*doc);
  test::expectFooters(pdf, 1);
  std::string p = pdf.text(1);

  auto [running, _] = lineAndNext(p, "12. 3. 2025");
  EXPECT_TRUE(has(running, "13:00–…")) << running;
  EXPECT_TRUE(has(running, "13:00")) << running;
  auto mon = lineAndNext(p, "10. 3. 2025").first;
  EXPECT_TRUE(has(mon, "22:00–24:00") && has(mon, "– Porada")) << mon;
  EXPECT_TRUE(has(mon, "00:00")) << mon;  // the last end of the day is midnight
  auto tue = lineAndNext(p, "11. 3. 2025").first;
  EXPECT_TRUE(has(tue, "00:00–02:00")) << tue;

  // Sixteen pieces do not fit 89 mm: the text is cut with "…".
  auto cut = lineAndNext(p, "4. 3. 2025").first;
  EXPECT_TRUE(has(cut, "08:00–08:10")) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 3), "…") << cut;
  EXPECT_FALSE(has(cut, "13:00–13:10")) << cut;
  expectInsideMargin(pdf, 1);
}

TEST_F(WorkTimeReportTest, CountsTakeTheirPluralForm) {
  // Days with one hour each from 3 March on; the total line of the day table
  // names their number.
  const int64_t now = at(2025, 6, 15, 12);
  Settings set = st->GetSettings();
  struct Case {
    int days;
    bool office;
    const char* lang;
    const char* want;
  };
  const Case cases[] = {
      {1, false, "cs", "= 1,0 h · 1 den s prací"},
      {3, false, "cs", "= 3,0 h · 3 dny s prací"},
      {5, false, "cs", "= 5,0 h · 5 dní s prací"},
      {1, false, "en", "= 1.0 h · 1 day with work"},
      {2, false, "en", "= 2.0 h · 2 days with work"},
      {1, true, "cs", "· 1 odpracovaný den"},
      {4, true, "cs", "· 4 odpracované dny"},
      {0, true, "cs", "· 0 odpracovaných dní"},
      {1, true, "en", "· 1 day worked"},
      {12, true, "en", "· 12 days worked"},
  };
  for (const Case& c : cases) {
    setLang(c.lang);
    Segs segs;
    for (int i = 0; i < c.days; ++i) {
      segs.push_back(seg(at(2025, 3, 3 + i, 12), at(2025, 3, 3 + i, 13)));
    }
    MonthView v = buildMonthWith(segs, {}, std::nullopt, 2025, 3, c.office, 8, set, now);
    ASSERT_EQ(v.DaysWorked, c.days);
    auto doc = newPDF(*st, "this", now);
    tablePage(*doc, v);
    PdfFile pdf = save(*doc);
    std::string total =
        lineAndNext(pdf.text(1), c.lang == std::string("cs") ? "Celkem" : "Total").first;
    EXPECT_TRUE(has(total, c.want)) << c.days << " " << c.lang << ": " << total;
  }

  // The fund's working days in the first box.
  setLang("cs");
  for (auto [n, want] : {std::pair<int, const char*>{1, "1 prac. den × 8,00 h"},
                         {3, "3 prac. dny × 8,00 h"},
                         {21, "21 prac. dní × 8,00 h"}}) {
    MonthView v;
    v.Title = "Březen 2025";
    v.Office = true;
    v.Workdays = n;
    auto doc = newPDF(*st, "this", now);
    monthPagesOf(*doc, v, false);
    PdfFile pdf = save(*doc);
    EXPECT_TRUE(has(box(pdf, 1, 0), want)) << box(pdf, 1, 0);
  }
}

class SummaryReportTest : public WorkTimeReportTest {};

TEST_F(SummaryReportTest, PastYear) {
  // January 2024: 22 working days (New Year on Monday); March 2024: 20
  // (Good Friday). Fund of the months with records 336 h, worked 12 h.
  add({seg(at(2024, 1, 15, 12), at(2024, 1, 15, 20)), seg(at(2024, 3, 4, 12), at(2024, 3, 4, 16))});
  auto w = write(exportReq("year", "2024-05"), at(2025, 3, 20, 12));
  EXPECT_EQ(w.name, "Tallox_2024.pdf");
  // Summary, then January and March: months without time get no pages.
  test::expectFooters(w.pdf, 3);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Souhrn pracovní doby"));
  EXPECT_TRUE(has(p1, "Rok 2024"));
  EXPECT_FALSE(has(p1, "(do "));
  EXPECT_TRUE(has(p1, "12,0 h"));
  EXPECT_TRUE(has(p1, "fond 336,0 h · rozdíl −324,0 h"));
  // Twelve months: short names under the bars.
  auto names = lineAndNext(p1, "Led").first;
  for (const char* m : {"Led", "Úno", "Bře", "Čvc", "Pro"}) EXPECT_TRUE(has(names, m)) << names;
  EXPECT_FALSE(has(names, "Leden")) << names;
  auto jan = lineAndNext(p1, "Leden 2024").first;
  EXPECT_TRUE(has(jan, "22") && has(jan, "176,0 h") && has(jan, "8,0 h") && has(jan, "−168,0 h") &&
              has(jan, " 1 "))
      << jan;
  auto feb = lineAndNext(p1, "Únor 2024").first;
  EXPECT_TRUE(has(feb, "—")) << feb;
  EXPECT_FALSE(has(feb, "−")) << feb;  // no difference without records
  auto total = lineAndNext(p1, "Celkem").first;
  EXPECT_TRUE(has(total, "12,0 h")) << total;
  EXPECT_TRUE(has(p1, "Rozdíl se počítá jen za měsíce se záznamem"));
  EXPECT_TRUE(has(w.pdf.text(2), "Leden 2024"));
  EXPECT_TRUE(has(w.pdf.text(3), "Březen 2024"));
  expectInsideMargin(w.pdf, 1);
  keep(w.pdf, 1, "summary_year");
}

TEST_F(SummaryReportTest, DrawnStraightOntoTheDocumentAsWhenRecorded) {
  // The export draws its pages straight onto the document, with every footer
  // drawn when its page ends; recording the same pages and replaying them
  // under their footers gives the same words in the same places.
  add({seg(at(2024, 1, 15, 12), at(2024, 1, 15, 20)), seg(at(2024, 3, 4, 12), at(2024, 3, 4, 16)),
       seg(at(2024, 3, 5, 7), at(2024, 3, 5, 9), kSrcHome)});
  ASSERT_FALSE(st->SetDayInfo(st->pc(), "2024-03-04", "Porada", false));
  const int64_t now = at(2025, 3, 20, 12);
  const ExportReq req = exportReq("year", "2024-05", "", true);
  auto w = write(req, now);
  test::expectFooters(w.pdf, 5);

  auto doc = newPDF(*st, "", now);
  for (const MonthView& v : summaryPage(*doc, monthsFor(now, req)->Months)) {
    if (v.TotalSecs != 0) monthPagesOf(*doc, v, true);
  }
  doc->setTitle("Tallox – Tallox_2024");
  PdfFile recorded = save(*doc);
  // The words with their boxes; the creation time in the head is the wall
  // clock's and differs when the two documents fall into different seconds.
  auto words = [](const PdfFile& pdf) {
    std::string all = test::runTool({"pdftotext", "-bbox", "-enc", "UTF-8", pdf.path.string(), "-"})
                          .value_or("<pdftotext failed>");
    size_t from = all.find("<doc>");
    return from == std::string::npos ? all : all.substr(from);
  };
  EXPECT_EQ(words(w.pdf), words(recorded));
}

TEST_F(SummaryReportTest, OperationLogKeepsEveryFooterOnItsOwnPage) {
  // The log of drawing operations (what the benchmark's floor redraws) holds
  // one page mark per page, each followed by that page's own drawing and
  // footer, and nothing when no log is kept.
  add({seg(at(2024, 1, 15, 12), at(2024, 1, 15, 20)), seg(at(2024, 3, 4, 12), at(2024, 3, 4, 16))});
  const int64_t now = at(2025, 3, 20, 12);
  const ExportReq req = exportReq("year", "2024-05");
  std::vector<pdfOp> ops;
  recordPdfOps(&ops);
  auto w = write(req, now);
  recordPdfOps(nullptr);
  test::expectFooters(w.pdf, 3);
  std::vector<std::vector<std::string>> pages;
  for (const pdfOp& op : ops) {
    if (op.kind == 'P') pages.emplace_back();
    ASSERT_FALSE(pages.empty()) << "drawing before the first page mark";
    if (op.kind == 'T') pages.back().push_back(op.text);
  }
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string own = format("strana %d / 3", static_cast<int>(i + 1));
    int footers = 0;
    for (const std::string& t : pages[i]) footers += has(t, "strana ") ? 1 : 0;
    EXPECT_EQ(footers, 1) << "page " << i + 1;
    EXPECT_TRUE(std::find(pages[i].begin(), pages[i].end(), own) != pages[i].end())
        << "page " << i + 1;
  }
  EXPECT_EQ(pages[1].front(), "Tallox");  // the header opens the page

  const size_t before = ops.size();
  (void)write(req, now);
  EXPECT_EQ(ops.size(), before);
}

TEST_F(SummaryReportTest, CurrentYearUpToMarchCountsTheFundToDate) {
  add({seg(at(2025, 3, 3, 12), at(2025, 3, 3, 20)), seg(at(2025, 3, 11, 12), at(2025, 3, 11, 18))});
  const int64_t now = at(2025, 3, 12, 12);
  auto w = write(exportReq("year", "2025-01"), now);
  test::expectFooters(w.pdf, 2);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Rok 2025 (do března)"));
  // January and February have no records and add nothing to the fund;
  // March adds its fund up to today (8 working days).
  EXPECT_TRUE(has(p1, "fond 64,0 h · rozdíl −50,0 h")) << p1;
  // Three months: full names under the bars.
  auto names = lineAndNext(p1, "Leden").first;
  EXPECT_TRUE(has(names, "Únor") && has(names, "Březen")) << names;

  setLang("en");
  auto en = write(exportReq("year", "2025-01"), now);
  test::expectFooters(en.pdf, 2, "page");
  std::string e1 = en.pdf.text(1);
  EXPECT_TRUE(has(e1, "Work time summary"));
  EXPECT_TRUE(has(e1, "Year 2025 (to March)"));
  EXPECT_TRUE(has(e1, "target 64.0 h · difference −50.0 h"));
}

TEST_F(SummaryReportTest, RangeAcrossYears) {
  add({seg(at(2024, 12, 2, 12), at(2024, 12, 2, 20))});
  auto w = write(exportReq("range", "2025-02", "2024-11"), june);
  EXPECT_EQ(w.name, "Tallox_2024-11_az_2025-02.pdf");
  test::expectFooters(w.pdf, 2);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Listopad 2024 – Únor 2025"));
  EXPECT_TRUE(has(w.pdf.text(2), "Prosinec 2024"));
}

TEST_F(SummaryReportTest, SixtyMonthsContinueOnFurtherPages) {
  add({seg(at(2024, 1, 15, 12), at(2024, 1, 15, 20)),
       seg(at(2028, 12, 4, 12), at(2028, 12, 4, 14))});
  auto w = write(exportReq("range", "2024-01", "2028-12"), at(2029, 2, 1, 12));
  EXPECT_EQ(w.name, "Tallox_2024-01_az_2028-12.pdf");
  // Three summary pages (rows, then a continuation with a repeated head)
  // and the two months with time.
  int pages = w.pdf.pages();
  ASSERT_GE(pages, 4);
  test::expectFooters(w.pdf, pages);
  std::string all = w.pdf.text();
  int rows = 0;
  for (int y = 2024; y <= 2028; ++y) {
    for (const char* m : {"Leden", "Únor", "Březen", "Duben", "Květen", "Červen", "Červenec",
                          "Srpen", "Září", "Říjen", "Listopad", "Prosinec"}) {
      if (has(all, std::string(m) + " " + std::to_string(y))) ++rows;
    }
  }
  EXPECT_EQ(rows, 60);
  EXPECT_TRUE(has(lineAndNext(all, "Celkem").first, "10,0 h"));
  EXPECT_TRUE(has(w.pdf.text(pages - 1), "Leden 2024"));
  EXPECT_TRUE(has(w.pdf.text(pages), "Prosinec 2028"));
  for (int p = 1; p <= pages; ++p) expectInsideMargin(w.pdf, p);
  keep(w.pdf, 1, "summary_60_months");
  keep(w.pdf, 2, "summary_60_months_continued");

  std::string bytes;
  auto tooLong = writePDF(*st, bytes, exportReq("range", "2024-01", "2029-01"), june);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(), "rozsah je delší než 5 let");
  EXPECT_TRUE(bytes.empty());
}

TEST_F(WorkTimeReportTest, ConcurrentExportsShareTheFonts) {
  addMarch();
  std::string want = write(exportReq("month", "2025-03", "", true), june).pdf.text();
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string bytes;
      auto name = writePDF(*st, bytes, exportReq("month", "2025-03", "", true), june);
      if (!name) return;
      auto path = tmp / ("thread-" + std::to_string(i) + ".pdf");
      test::writeFile(path, bytes);
      got[i] = PdfFile{path}.text();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& text : got) EXPECT_EQ(text, want);
}

TEST_F(SummaryReportTest, BadMonthFailsBeforeDrawing) {
  std::string bytes;
  auto r = writePDF(*st, bytes, exportReq("month", "2025-13"), june);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "neplatný měsíc \"2025-13\"");
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace tallox
