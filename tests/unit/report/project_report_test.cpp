// Project reports written as real PDFs from a store on a temporary data
// folder and read back with poppler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/utf8.h"
#include "projects/projects.h"
#include "report/pdf.h"
#include "report/pdf_project.h"
#include "stats/month.h"
#include "unit/report/pdf_tools.h"

namespace tallox {
namespace {

using test::at;
using test::exportReq;
using test::has;
using test::keep;
using test::lineAndNext;
using test::lines;
using test::lineWith;
using test::PdfFile;

// Builds a live-source segment; times are in seconds, since adding 60 to a start makes the
// one-minute pieces that total "1,5 h" in the many-projects test.
Seg seg(int64_t s, int64_t e) {
  return Seg{s, e, kSrcLive, {}};
}

class ProjectReportTest : public test::ReportTest {
 protected:
  // Saves a project through the store and returns the ID it was given. On failure it records a
  // non-fatal failure and returns "", so the test goes on and later checks fail. `created` orders
  // the catalogue newest first: 300, 200 and 100 put the client before Web and Interní.
  std::string project(const std::string& name, double rate, const std::string& currency,
                      const std::string& color, int64_t created) {
    Project p;
    p.Name = name;
    p.Rate = rate;
    p.Currency = currency;
    p.Color = color;
    p.Created = created;
    auto r = SaveProject(*st, p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? r->ID : "";
  }
  // An ASSERT inside a void helper leaves only this helper on failure; the calling test keeps
  // running.
  void time(const std::string& id, const Segs& segs) {
    Error e = AddProjSegs(*st, id, segs);
    ASSERT_FALSE(e) << e.message();
  }
  // "Klient: A/B *nový*" at 850 Kč an hour with 10 h 20 min in March 2025
  // on two days.
  std::string addClient() {
    // Created at 300, so it is the newest project in the all-projects test and is listed straight
    // after the office row.
    std::string id = project("Klient: A/B *nový*", 850, "Kč", "#6d5bd0", 300);
    // 08:00–14:00 is 6 h and 09:00–13:20 is 4 h 20 min, 10:20 in all, or 10.333 h; × 850 = 8
    // 783,33 Kč after rounding to hundredths.
    time(id, {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 14)),
              seg(at(2025, 3, 4, 9), at(2025, 3, 4, 13, 20))});
    return id;
  }
  // Returns the text inside KPI box i (0 to 3) of a page, placed by the kKpiX, kKpiY, kKpiW and
  // kKpiH constants.
  std::string box(const PdfFile& pdf, int page, int i) {
    return pdf.textIn(page, kKpiX[i], kKpiY, kKpiW, kKpiH);
  }
  // The moment of every export here. A "year" request for 2025 therefore ends with June.
  const int64_t june = at(2025, 6, 15, 12, 0);
};

// One project with a rate, exported with its segment table (the `true` argument), which adds the
// third page.
TEST_F(ProjectReportTest, OneProjectWithRate) {
  std::string id = addClient();
  auto w = write(exportReq("month", "2025-03", "", true, id), june);
  // fileSafe turns ":" and "/" into "-", spaces into "_" and drops "*".
  EXPECT_EQ(w.name, "Tallox_Klient-_A-B_nový_2025-03.pdf");
  // Summary, the month page and its day table.
  test::expectFooters(w.pdf, 3);
  EXPECT_TRUE(has(w.pdf.info(), "Tallox – Klient: A/B *nový*")) << w.pdf.info();

  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Výkaz projektu"));
  EXPECT_TRUE(has(p1, "Klient: A/B *nový*"));
  EXPECT_TRUE(has(p1, "Březen 2025"));
  EXPECT_TRUE(has(p1, "10:20 h:min"));
  std::string b0 = box(w.pdf, 1, 0), b1 = box(w.pdf, 1, 1), b2 = box(w.pdf, 1, 2),
              b3 = box(w.pdf, 1, 3);
  // 10:20 is shown once as decimal hours with one place (10,3) and once as h:min.
  EXPECT_TRUE(has(b0, "Hodin celkem") && has(b0, "10,3 h") && has(b0, "10:20")) << b0;
  EXPECT_TRUE(has(b1, "Sazba / hod") && has(b1, "850,00 Kč")) << b1;
  EXPECT_TRUE(has(b2, "Částka") && has(b2, "8 783,33 Kč") && has(b2, "hodiny × sazba")) << b2;
  // The amount box shows only the result and its "hours × rate" hint, never the rate itself.
  EXPECT_FALSE(has(b2, "850,00")) << b2;
  // Average per day with work: 10.333 h / 2 days = 5.17, shown as 5,2.
  EXPECT_TRUE(has(b3, "Dny s prací") && has(b3, "2") && has(b3, "průměr 5,2 h / den")) << b3;
  // With a single project the summary has no per-project table.
  EXPECT_EQ(lineWith(p1, {"Projekty"}), "") << "no projects table for one project";
  EXPECT_NE(lineWith(p1, {"Březen 2025", "10,3 h", "10:20", "8 783,33 Kč"}), "") << p1;
  auto total = lineAndNext(p1, "Celkem").first;
  EXPECT_TRUE(has(total, "10,3 h") && has(total, "8 783,33 Kč")) << total;
  EXPECT_TRUE(has(p1, "Čas = doba, kdy byl projekt zvolený a PC běželo"));
  EXPECT_TRUE(has(p1, "Částka = hodiny × hodinová sazba projektu (zaokrouhleno na setiny)."));

  std::string p2 = w.pdf.text(2);
  EXPECT_TRUE(has(box(w.pdf, 2, 0), "Hodin v měsíci") && has(box(w.pdf, 2, 0), "10,3 h"));
  EXPECT_TRUE(has(box(w.pdf, 2, 1), "8 783,33 Kč"));
  // 3 March has 6 h against 4:20 on 4 March, so it is the longest day; "Po" is its weekday.
  EXPECT_TRUE(has(box(w.pdf, 2, 3), "nejdelší Po 3. 3. 6,0 h")) << box(w.pdf, 2, 3);
  EXPECT_TRUE(has(lineAndNext(p2, " 3.").first, "6,0"));
  EXPECT_TRUE(has(p2, "Klient: A/B *nový*"));  // header and legend
  EXPECT_FALSE(has(p2, "PC běželo"));

  std::string p3 = w.pdf.text(3);
  EXPECT_TRUE(has(p3, "Úseky"));
  // Without the work-time data the table heading has no "PC zapnuté" suffix.
  EXPECT_FALSE(has(p3, "Úseky (PC zapnuté)"));
  EXPECT_TRUE(has(lineAndNext(p3, "4. 3. 2025").first, "09:00–13:20"));
  // A single-project table shows no project names in its rows.
  EXPECT_FALSE(has(lineAndNext(p3, "4. 3. 2025").first, "Klient")) << "one project: no names";
  auto t = lineAndNext(p3, "Celkem Březen 2025").first;
  // Czech plural "dny" goes with 2; the five-day case below uses "dní".
  EXPECT_TRUE(has(t, "10:20") && has(t, "= 10,3 h · 2 dny s prací · 8 783,33 Kč")) << t;
  keep(w.pdf, 1, "project_summary");
  keep(w.pdf, 2, "project_month");
}

// Three own projects plus office time in March, and one project with time only in 2024.
TEST_F(ProjectReportTest, AllProjectsWithTwoCurrencies) {
  std::string client = addClient();
  std::string web = project("Web", 50, "EUR", "#d9534f", 200);
  std::string internal = project("Interní", 0, "", "#2e86de", 100);
  time(web, {seg(at(2025, 3, 5, 10), at(2025, 3, 5, 12))});
  time(internal, {seg(at(2025, 3, 6, 9), at(2025, 3, 6, 12))});
  // Work time booked on the built-in project.
  ASSERT_FALSE(st->AddSegs("desk", {Seg{at(2025, 3, 7, 8), at(2025, 3, 7, 9), kSrcHome, {}}}));
  // A project with time only outside the month is left out.
  std::string old = project("Starý", 100, "Kč", "#16a085", 50);
  time(old, {seg(at(2024, 3, 7, 8), at(2024, 3, 7, 9))});

  // "*" asks for all projects.
  auto w = write(exportReq("month", "2025-03", "", true, "*"), june);
  EXPECT_EQ(w.name, "Tallox_Všechny_projekty_2025-03.pdf");
  test::expectFooters(w.pdf, 3);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Výkaz projektů"));
  EXPECT_TRUE(has(p1, "Všechny projekty"));
  EXPECT_FALSE(has(p1, "Starý"));
  std::string b1 = box(w.pdf, 1, 1), b2 = box(w.pdf, 1, 2);
  // Four projects: the office row, the client, Web and Interní. Starý has no March time.
  EXPECT_TRUE(has(b1, "Projektů") && has(b1, "4")) << b1;
  // Amounts in different currencies are never added together. Web is 2 h × 50 = 100,00 EUR.
  EXPECT_TRUE(has(b2, "8 783,33 Kč") && has(b2, "+ 100,00 EUR")) << b2;
  // Office first, then the catalogue newest first.
  auto ls = lines(p1);
  // Index of the first line that holds each name, in the expected order. A sorted list of indices
  // proves the rows come in that order.
  std::vector<size_t> rows;
  for (const char* n : {"Práce (Office)", "Klient: A/B *nový*", "Web", "Interní"}) {
    for (size_t i = 0; i < ls.size(); ++i) {
      if (has(ls[i], n)) {
        rows.push_back(i);
        break;
      }
    }
  }
  ASSERT_EQ(rows.size(), 4u) << p1;
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << p1;
  // The office row has no rate, so its amount is a dash.
  EXPECT_NE(lineWith(p1, {"Práce (Office)", "1,0 h", "—"}), "") << p1;
  auto webRow = lineAndNext(p1, "Web").first;
  EXPECT_TRUE(has(webRow, "2,0 h") && has(webRow, "50,00 EUR") && has(webRow, "100,00 EUR"))
      << webRow;
  auto internalRow = lineAndNext(p1, "Interní").first;
  EXPECT_TRUE(has(internalRow, "3,0 h") && has(internalRow, "—")) << internalRow;
  // Two currencies: no amounts by month; the total lists both.
  auto month = lineWith(p1, {"Březen 2025", "16:20"});
  EXPECT_TRUE(has(month, "16,3 h")) << p1;
  EXPECT_FALSE(has(month, "Kč") || has(month, "EUR")) << month;
  // The total takes two lines, one per currency, with the EUR amount on the line below the Kč
  // amount.
  auto [total, next] = lineAndNext(p1, "Celkem");
  EXPECT_TRUE(has(total, "16,3 h") && has(total, "8 783,33 Kč")) << total;
  EXPECT_TRUE(has(next, "100,00 EUR")) << next;
  // The first footnote moves down by one currency line: 9 + 4.6 mm below
  // the total's baseline.
  double gap = w.pdf.wordTop(1, "Čas") - w.pdf.wordTop(1, "Celkem");
  EXPECT_GT(gap, 12) << gap;
  EXPECT_LT(gap, 14.5) << gap;

  std::string p2 = w.pdf.text(2);
  for (const char* n : {"Práce (Office)", "Klient: A/B *nový*", "Web", "Interní"}) {
    EXPECT_TRUE(has(p2, n)) << n;  // legend
  }
  // On the month page, box 1 shows a dash as soon as several projects share the month.
  EXPECT_TRUE(has(box(w.pdf, 2, 1), "—"));  // no amount with several projects
  std::string p3 = w.pdf.text(3);
  EXPECT_TRUE(has(lineAndNext(p3, "5. 3. 2025").first, "10:00–12:00 Web"));
  EXPECT_TRUE(has(lineAndNext(p3, "7. 3. 2025").first, "08:00–09:00 Práce (Office)"));
  EXPECT_FALSE(has(lineAndNext(p3, "7. 3. 2025").first, "⁺"));
  auto t = lineAndNext(p3, "Celkem Březen 2025").first;
  // Five dates have time: 3, 4, 5, 6 and 7 March.
  EXPECT_TRUE(has(t, "= 16,3 h · 5 dní s prací")) << t;
  EXPECT_FALSE(has(t, "Kč")) << t;
  keep(w.pdf, 1, "projects_all_summary");
}

// A project without rate or currency, exported as a year without the table: a summary page and one
// month page.
TEST_F(ProjectReportTest, ProjectWithoutRate) {
  std::string id = project("Interní", 0, "", "#2e86de", 100);
  time(id, {seg(at(2025, 3, 6, 9), at(2025, 3, 6, 12))});
  auto w = write(exportReq("year", "2025-01", "", false, id), june);
  // A "year" request from 2025-01 made in June runs January to June, and the name carries both
  // ends.
  EXPECT_EQ(w.name, "Tallox_Interní_2025-01_2025-06.pdf");
  test::expectFooters(w.pdf, 2);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(p1, "Leden 2025 – Červen 2025"));
  // With no rate, both the rate box and the amount box show a dash.
  EXPECT_TRUE(has(box(w.pdf, 1, 1), "—"));
  EXPECT_TRUE(has(box(w.pdf, 1, 2), "—"));
  EXPECT_FALSE(has(p1, "Částka = hodiny"));
  // Every month of the range is listed; months without time show dashes.
  for (const char* m : {"Leden 2025", "Únor 2025", "Duben 2025", "Květen 2025"}) {
    // Months before and after March with no time still get a row, unlike whole-time exports.
    EXPECT_NE(lineWith(p1, {m, "—"}), "") << m;
  }
  EXPECT_NE(lineWith(p1, {"Březen 2025", "3,0 h", "3:00"}), "") << p1;
  EXPECT_NE(lineWith(p1, {"Červen 2025", "—"}), "") << p1;
  // No amount footnote; the time footnote sits 9 mm below the total.
  double gap = w.pdf.wordTop(1, "Čas") - w.pdf.wordTop(1, "Celkem");
  EXPECT_GT(gap, 7.5) << gap;
  EXPECT_LT(gap, 10) << gap;
}

// 10 h at 9 999 999 Kč/h makes 99 999 990,00 Kč, which must stay inside the amount box.
TEST_F(ProjectReportTest, LargeAmountsStayInTheirBox) {
  std::string id = project("Drahý", 9999999, "Kč", "#c2185b", 100);
  time(id, {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 18))});
  auto w = write(exportReq("month", "2025-03", "", false, id), june);
  std::string amount = box(w.pdf, 1, 2);
  EXPECT_TRUE(has(amount, "99 999 990,00 Kč")) << amount;
  // If the amount spilled into the next box, "Kč" would appear there.
  EXPECT_FALSE(has(box(w.pdf, 1, 3), "Kč")) << box(w.pdf, 1, 3);
  EXPECT_TRUE(has(box(w.pdf, 1, 1), "9 999 999,00 Kč")) << box(w.pdf, 1, 1);
}

// Failing exports return an error with a localized message and write no bytes.
TEST_F(ProjectReportTest, EmptyPeriodsAndUnknownProjects) {
  std::string id = addClient();
  std::string bytes;
  auto none = writePDF(*st, bytes, exportReq("month", "2025-05", "", false, "*"), june);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "V tomto období není na projektech žádný čas");
  EXPECT_TRUE(bytes.empty());

  auto unknown =
      writePDF(*st, bytes, exportReq("month", "2025-03", "", false, "p0000000000"), june);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Projekt nenalezen");

  // January 2025 to January 2031 is 73 months, beyond the 60-month limit.
  auto bad = writePDF(*st, bytes, exportReq("range", "2025-01", "2031-01", false, id), june);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "rozsah je delší než 5 let");

  setLang("en");
  // The same empty-period error after switching the language to English.
  EXPECT_EQ(
      writePDF(*st, bytes, exportReq("month", "2025-05", "", false, "*"), june).error().message(),
      "No project time in this period");

  // One project without time in the month: a summary page with zeros.
  setLang("cs");
  // Unlike "*", one named project with no time gives a single summary page of zeros rather than an
  // error.
  auto w = write(exportReq("month", "2025-05", "", true, id), june);
  test::expectFooters(w.pdf, 1);
  EXPECT_TRUE(has(box(w.pdf, 1, 0), "0,0 h"));
  // A rate still produces an amount, 0 h × 850 = 0,00 Kč, instead of a dash.
  EXPECT_TRUE(has(box(w.pdf, 1, 2), "0,00 Kč"));  // the rate still makes an amount
  EXPECT_TRUE(has(box(w.pdf, 1, 3), "průměr 0,0 h / den"));
  EXPECT_NE(lineWith(w.pdf.text(1), {"Květen 2025", "—"}), "");
}

// "all" spans the project's first to last segment, and only months with time get a row or a page.
TEST_F(ProjectReportTest, WholeTime) {
  std::string id = project("Stavba", 400, "Kč", "#e08e0b", 100);
  time(id,
       {seg(at(2024, 3, 4, 8), at(2024, 3, 4, 12)), seg(at(2024, 7, 10, 8), at(2024, 7, 10, 10)),
        seg(at(2025, 2, 12, 13), at(2025, 2, 12, 14))});
  ExportReq req = exportReq("all", "", "", false, id);
  std::string bytes;
  auto name = writePDF(*st, bytes, req, june);
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "Tallox_Stavba_celkem.pdf");
  // writePDF fills `bytes` and returns the name, so the bytes are saved to a file here for PdfFile
  // to read.
  auto path = tmp / "whole.pdf";
  test::writeFile(path, bytes);
  PdfFile pdf{path};
  // Summary and the three months with time.
  test::expectFooters(pdf, 4);
  std::string p1 = pdf.text(1);
  EXPECT_TRUE(has(p1, "celá doba projektu: 4. 3. 2024 – 12. 2. 2025")) << p1;
  for (const char* m : {"Březen 2024", "Červenec 2024", "Únor 2025"}) {
    EXPECT_NE(lineWith(p1, {m, ",0 h"}), "") << m;
  }
  // April 2024 and January 2025 fall inside the span but have no time, so they are left out.
  for (const char* m : {"Duben 2024", "Leden 2025"}) EXPECT_FALSE(has(p1, m)) << m;
  EXPECT_TRUE(has(lineAndNext(p1, "Celkem").first, "7,0 h"));
  // 4 h + 2 h + 1 h = 7 h × 400 = 2 800,00 Kč.
  EXPECT_TRUE(has(box(pdf, 1, 2), "2 800,00 Kč"));

  // An empty kind is whole time too.
  setLang("en");
  // An empty kind also exports the whole time; in English the name ends in "total" instead of
  // "celkem".
  req.Kind = "";
  auto en = writePDF(*st, bytes, req, june);
  ASSERT_TRUE(en);
  EXPECT_EQ(*en, "Tallox_Stavba_total.pdf");
}

TEST_F(ProjectReportTest, LongNamesAndManyProjects) {
  // 60 characters: the file name keeps 40, the page title is shortened.
  std::string longName = "Rekonstrukce administrativní budovy a skladu v Pardubicích 2";
  // The name is 60 characters by count, so the 40-character cut of the file name truly shortens
  // it.
  ASSERT_EQ(utf8Length(longName), 60u);
  std::string longID = project(longName, 0, "", "#8e44ad", 1000);
  time(longID, {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 9))});
  // 30 projects at 100 Kč, each with one 60-second piece two minutes after the previous one.
  // Created 100 to 129, they all list below the long-named project created at 1000.
  for (int i = 0; i < 30; ++i) {
    std::string id = project("Projekt " + std::to_string(i), 100, "Kč", "", 100 + i);
    time(id, {seg(at(2025, 3, 4, 8) + i * 120, at(2025, 3, 4, 8) + i * 120 + 60)});
  }

  auto one = write(exportReq("month", "2025-03", "", false, longID), june);
  // The file name embeds fileSafe's result, which keeps 40 of the 60 characters.
  EXPECT_EQ(one.name, "Tallox_" + fileSafe(longName) + "_2025-03.pdf");
  EXPECT_EQ(utf8Length(fileSafe(longName)), 40u);
  auto title = lineAndNext(one.pdf.text(1), "Rekonstrukce").first;
  // The page title is cut with "…", so its end is lost.
  EXPECT_TRUE(has(title, "…")) << title;
  EXPECT_FALSE(has(title, "Pardubicích 2")) << title;

  auto all = write(exportReq("month", "2025-03", "", false, "*"), june);
  // 31 project rows overflow the first page; the continuation page is followed by the month page.
  int pages = all.pdf.pages();
  // The projects table runs over to a continuation page; then the month page.
  ASSERT_EQ(pages, 3);
  test::expectFooters(all.pdf, pages);
  std::string p2 = all.pdf.text(2);
  // The continuation page opens with the head "Výkaz projektu", not the first page's plural title.
  EXPECT_TRUE(has(lines(p2).front(), "Výkaz projektu")) << lines(p2).front();
  EXPECT_FALSE(has(p2, "Výkaz projektů"));
  std::string both = all.pdf.text(1) + all.pdf.text(2);
  for (int i = 0; i < 30; ++i) {
    // The trailing space keeps "Projekt 1" from matching inside "Projekt 10".
    EXPECT_TRUE(has(both, "Projekt " + std::to_string(i) + " ")) << i;
  }
  EXPECT_TRUE(has(p2, "Po měsících"));
  // 1 h for the long-named project + 30 × 60 s = 1,5 h.
  EXPECT_TRUE(has(lineAndNext(p2, "Celkem").first, "1,5 h"));
  test::expectInsideMargin(all.pdf, 1);
  keep(all.pdf, 2, "projects_continued");
}

// Two stores on one data folder: the fixture's store as PC "desk" and a second one as "laptop",
// each with its own local folder.
TEST_F(ProjectReportTest, OverlappingProjectsOnTwoPCs) {
  // Two projects counted at once: "Stavba" on this PC from 08:00 to 22:00,
  // "Web" on the laptop from 09:00 to 10:00 (it starts last, ends first).
  std::string stavba = project("Stavba", 0, "", "#e08e0b", 200);
  std::string web = project("Web", 0, "", "#d9534f", 100);
  time(stavba, {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 22))});
  // TALLOX_PC is "laptop" only while the second store is created, and goes back to "desk" before
  // anything else runs.
  setenv("TALLOX_PC", "laptop", 1);
  auto laptop = newStore((tmp / "data").string(), (tmp / "local-laptop").string());
  setenv("TALLOX_PC", "desk", 1);
  ASSERT_TRUE(laptop);
  ASSERT_FALSE(AddProjSegs(**laptop, web, {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10))}));

  auto w = write(exportReq("month", "2025-03", "", true, "*"), june);
  test::expectFooters(w.pdf, 3);
  // The chart reaches 22:00: 7 to 23, even hours only.
  auto hours = lineAndNext(w.pdf.text(2), "hodin").first;
  // The labels run from 8 to 22 in even steps, so an hour such as 4, outside the chart, must not
  // appear.
  EXPECT_TRUE(has(hours, "8") && has(hours, "22")) << hours;
  EXPECT_FALSE(has(hours, " 4 ")) << hours;
  // The table's "Do" is the latest end, not the end of the last start.
  std::string row = lineAndNext(w.pdf.text(3), "3. 3. 2025").first;
  std::vector<std::string> cells;
  // Splits the row at spaces into cells, skipping runs of spaces; a cell that ends at the row's
  // end takes the rest of the string.
  for (size_t at = 0; at < row.size();) {
    size_t from = row.find_first_not_of(' ', at);
    if (from == std::string::npos) break;
    size_t to = row.find(' ', from);
    cells.push_back(row.substr(from, to == std::string::npos ? std::string::npos : to - from));
    at = to;
  }
  auto day = std::find(cells.begin(), cells.end(), "pondělí");
  // Three cells must follow the weekday: from, to and time.
  ASSERT_LE(day + 4, cells.end()) << row;
  EXPECT_EQ(day[1], "08:00") << row;
  EXPECT_EQ(day[2], "22:00") << row;
  // 14 h of Stavba + 1 h of Web = 15:00, even though the two overlap.
  EXPECT_EQ(day[3], "15:00") << row;  // both projects' time
  keep(w.pdf, 2, "projects_overlap_chart");
  keep(w.pdf, 3, "projects_overlap_table");
}

TEST_F(ProjectReportTest, MonthAmountsThatDoNotAddUpAreExplained) {
  // 10:20 in March and in April at 850 Kč: each month 8 783,33 Kč, the two
  // rows 17 566,66 Kč, the total of 20:40 17 566,67 Kč.
  std::string id = addClient();
  // 08:00–18:20 adds the same 10:20 in April.
  time(id, {seg(at(2025, 4, 7, 8), at(2025, 4, 7, 18, 20))});
  auto w = write(exportReq("range", "2025-03", "2025-04", false, id), june);
  std::string p1 = w.pdf.text(1);
  EXPECT_NE(lineWith(p1, {"Březen 2025", "8 783,33 Kč"}), "") << p1;
  EXPECT_NE(lineWith(p1, {"Duben 2025", "8 783,33 Kč"}), "") << p1;
  // 20:40 is 20.667 h × 850 = 17 566,666…, which rounds up to ,67, while the two rounded rows add
  // up only to 17 566,66.
  EXPECT_TRUE(has(lineAndNext(p1, "Celkem").first, "17 566,67 Kč")) << p1;
  const std::string note =
      "Částky po měsících jsou zaokrouhlené každá zvlášť, jejich součet se proto může od celkové "
      "částky lišit o setiny.";
  // Collapses line breaks and runs of spaces into single spaces so a footnote wrapped over several
  // lines matches as one string.
  auto flat = [](std::string t) {
    std::string out;
    for (char c : t) {
      if (c == '\n' || c == ' ') {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    return out;
  };
  EXPECT_TRUE(has(flat(p1), note)) << p1;
  test::expectInsideFrame(w.pdf, 1);
  keep(w.pdf, 1, "project_amount_rounding");

  setLang("en");
  auto en = write(exportReq("range", "2025-03", "2025-04", false, id), june);
  EXPECT_TRUE(
      has(flat(en.pdf.text(1)), "Monthly amounts are rounded one by one, so their sum can differ"));

  // Whole hours round to nothing: the rows add up and need no note.
  setLang("cs");
  // 2 h in March and 1 h in April at 100 Kč give exact amounts, 200 + 100 = 300,00 Kč.
  std::string even = project("Rovný", 100, "Kč", "#16a085", 400);
  time(even,
       {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 10)), seg(at(2025, 4, 3, 8), at(2025, 4, 3, 9))});
  auto ok = write(exportReq("range", "2025-03", "2025-04", false, even), june);
  EXPECT_TRUE(has(lineAndNext(ok.pdf.text(1), "Celkem").first, "300,00 Kč"));
  EXPECT_FALSE(has(flat(ok.pdf.text(1)), "zaokrouhlené každá zvlášť"));
}

TEST_F(ProjectReportTest, DaysWithWorkAgreeWithTheMonthView) {
  // On 3 March two pieces of 40 seconds add up to more than a minute; on
  // 4 March an hour.
  std::string id = project("Klient", 0, "", "#6d5bd0", 300);
  // 40 s + 40 s = 80 s on 3 March, which reaches the one-minute threshold; 4 March has a full
  // hour.
  time(id, {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 0, 40)),
            seg(at(2025, 3, 3, 9), at(2025, 3, 3, 9, 0, 40)),
            seg(at(2025, 3, 4, 9), at(2025, 3, 4, 10))});
  // The page shows this month view.
  MonthView page = buildProjectMonth(*st, id, 2025, 3, june);
  ASSERT_EQ(page.DaysWorked, 2);

  auto w = write(exportReq("month", "2025-03", "", true, id), june);
  test::expectFooters(w.pdf, 3);
  std::string p1 = w.pdf.text(1);
  EXPECT_TRUE(has(box(w.pdf, 1, 3), "Dny s prací") && has(box(w.pdf, 1, 3), "2"))
      << box(w.pdf, 1, 3);
  // 80 s + 1 h = 3 680 s, shown as 1:01.
  auto month = lineWith(p1, {"Březen 2025", "1:01"});
  EXPECT_TRUE(has(month, " 2 ")) << month;
  EXPECT_TRUE(has(box(w.pdf, 2, 2), "2")) << box(w.pdf, 2, 2);
  auto total = lineAndNext(w.pdf.text(3), "Celkem Březen 2025").first;
  EXPECT_TRUE(has(total, "= 1,0 h · 2 dny s prací")) << total;
}

}  // namespace
}  // namespace tallox
