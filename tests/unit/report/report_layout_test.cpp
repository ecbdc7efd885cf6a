// Where report texts land on the page: the head of a page with long lines,
// the project summary's total near the footer, the labels of a long summary
// chart, and long texts cut to their room. Positions are read back with
// pdftotext -bbox and, where one shape may cover a text, from a rendering.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/localtime.h"
#include "core/utf8.h"
#include "projects/projects.h"
#include "report/pdf.h"
#include "report/pdf_project.h"
#include "report/pdf_worktime.h"
#include "unit/report/pdf_tools.h"

namespace tallox {
namespace {

using test::at;
using test::exportReq;
using test::has;
using test::keep;
using test::PdfFile;

Seg seg(int64_t s, int64_t e) {
  return Seg{s, e, kSrcLive, {}};
}

class ReportLayoutTest : public test::ReportTest {
 protected:
  void setReportName(const std::string& name) {
    Settings s = st->GetSettings();
    s.ReportName = name;
    ASSERT_FALSE(st->SaveSettings(s));
  }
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
  void time(const std::string& id, const Segs& segs) {
    Error e = AddProjSegs(*st, id, segs);
    ASSERT_FALSE(e) << e.message();
  }
  const int64_t june = at(2025, 6, 15, 12, 0);
};

TEST_F(ReportLayoutTest, LongLinesUnderTheTitleKeepClearOfTheRightSide) {
  setReportName(
      "Ing. Jan Novák, Ph.D., Stavební společnost Novák a synové s.r.o., pobočka Pardubice");
  add({seg(at(2025, 3, 3, 8), at(2025, 3, 3, 16)), seg(at(2025, 4, 2, 8), at(2025, 4, 2, 12))});
  std::string id = project("Rekonstrukce skladu", 850, "Kč", "#6d5bd0", 100);
  time(id,
       {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 14)), seg(at(2025, 3, 4, 9), at(2025, 3, 4, 13))});

  struct Case {
    const char* name;  // of the kept rendering
    ExportReq req;
    int page;
    const char* keeps;  // what the page is about stays readable
  };
  const Case cases[] = {
      {"head_month", exportReq("month", "2025-03"), 1, "· PC desk"},
      {"head_summary", exportReq("range", "2025-03", "2025-04"), 1, "· PC desk"},
      {"head_project_summary", exportReq("all", "", "", false, id), 1,
       "· celá doba projektu: 3. 3. 2025 – 4. 3. 2025"},
      {"head_project_month", exportReq("month", "2025-03", "", false, id), 2,
       "· Rekonstrukce skladu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = write(c.req, june);
    test::expectNoOverlap(w.pdf, c.page);
    test::expectInsideFrame(w.pdf, c.page);
    std::string text = w.pdf.text(c.page);
    EXPECT_TRUE(has(text, c.keeps)) << text;
    EXPECT_TRUE(has(text, "Ing. Jan Novák")) << text;
    keep(w.pdf, c.page, c.name);
  }

  // A title that would reach the total is cut with "…" before it.
  setReportName("");
  std::string longName = "Rekonstrukce administrativní budovy a skladu v Pardubicích, 2. etapa";
  std::string longID = project(longName, 0, "", "#8e44ad", 200);
  time(longID, {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 9))});
  auto w = write(exportReq("month", "2025-03", "", false, longID), june);
  test::expectNoOverlap(w.pdf, 1);
  test::expectNoOverlap(w.pdf, 2);  // the name in the header stays clear of "Tallox"
  test::expectInsideFrame(w.pdf, 1);
  EXPECT_TRUE(has(w.pdf.text(1), "…"));
}

TEST_F(ReportLayoutTest, ProjectTotalAndFootnotesStayAboveTheFooter) {
  // Three projects in three currencies over 20 months: the by-month table
  // ends just above the page-break line, and the total (three lines) with
  // its footnotes no longer fits above the footer.
  const char* currencies[] = {"Kč", "EUR", "USD"};
  for (int i = 0; i < 3; ++i) {
    std::string id = project("Projekt " + std::to_string(i), 100 + i, currencies[i], "", 100 + i);
    time(id, {seg(at(2024, 1, 10 + i, 8), at(2024, 1, 10 + i, 12))});
  }
  auto w = write(exportReq("range", "2024-01", "2025-08", false, "*"), june);
  int pages = w.pdf.pages();
  int totalPage = 0;
  for (int p = 1; p <= pages; ++p) {
    test::expectInsideFrame(w.pdf, p);
    if (has(w.pdf.text(p), "Celkem")) totalPage = p;
  }
  ASSERT_GT(totalPage, 0);
  std::string text = w.pdf.text(totalPage);
  EXPECT_TRUE(has(text, "Čas = doba, kdy byl projekt zvolený")) << text;
  EXPECT_TRUE(has(text, "Částka = hodiny × hodinová sazba")) << text;
  keep(w.pdf, totalPage, "project_total_near_footer");
}

TEST_F(ReportLayoutTest, LongSummaryChartKeepsItsLabelsVisible) {
  // Months of about 130 h each: in ranges of 39 and 60 months every column
  // is narrower than its hours label, and the last column's label reaches
  // the right margin.
  Segs segs;
  for (int m = 0; m < 60; ++m) {
    int64_t start = localInstant(2020 + m / 12, m % 12 + 1, 2);
    segs.push_back(seg(start, start + 130 * 3600));
  }
  add(segs);
  const std::regex hours(R"(\d+,\d)");
  for (auto [to, name] :
       {std::pair<const char*, const char*>{"2023-03", "summary_39_months_labels"},
        {"2024-12", "summary_60_months_labels"}}) {
    SCOPED_TRACE(to);
    auto w = write(exportReq("range", "2020-01", to), june);
    test::expectInsideFrame(w.pdf, 1);
    test::expectNoOverlap(w.pdf, 1);
    auto raster = test::render(w.pdf, 1, tmp.path());
    ASSERT_TRUE(raster);
    int labels = 0;
    for (const auto& word : w.pdf.words(1)) {
      // the chart's hours labels, between its top and its base line
      if (!std::regex_match(word.text, hours) || word.yMin < 50 || word.yMin > 126) continue;
      ++labels;
      // Both ends of each label are drawn in ink: no later bar covers them.
      double fifth = (word.xMax - word.xMin) / 5;
      EXPECT_GT(raster->darkPixels(word.xMin, word.yMin, word.xMin + fifth, word.yMax), 0)
          << "left end of the label at x " << word.xMin;
      EXPECT_GT(raster->darkPixels(word.xMax - fifth, word.yMin, word.xMax, word.yMax), 0)
          << "right end of the label at x " << word.xMin;
    }
    EXPECT_GE(labels, 10);
    keep(w.pdf, 1, name);
  }
}

// The rule the old cut followed, one measurement per shortening: the text
// loses its last two characters and gains "…" while it is too wide and long
// enough.
std::string referenceFit(pdfDoc& d, std::string s, double maxW, size_t minLen, bool bytes) {
  while (d.textWidth(s) > maxW && (bytes ? s.size() >= minLen : utf8Length(s) > minLen)) {
    for (int i = 0; i < 2 && !s.empty(); ++i) {
      size_t k = s.size() - 1;
      while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
      s.resize(k);
    }
    s += "…";
  }
  return s;
}

TEST_F(ReportLayoutTest, LongTextsAreCutInOneMeasurement) {
  auto doc = newPDF(*st, "this", june);
  doc->addPage();
  doc->setFont(false, 7);
  struct Case {
    std::string text;
    double maxW;
    size_t minLen;
    bool bytes;
  };
  const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy – služební cesta do Brna";
  const Case cases[] = {
      {"Lékař", 160, 5, true},  // fits
      {czech, 160, 5, true},
      {czech, 40, 5, true},
      {czech, 40, 5, false},
      {czech + czech + czech, 89, 5, true},
      {"€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€", 12, 5, true},
      {"ŽŽŽŽŽŽŽŽ", 2, 5, true},   // the length limit stops the cut
      {"ŽŽŽŽŽŽŽŽ", 2, 5, false},  // ... counted in characters
      {"WWWW", 1, 5, false},      // too short to cut
      {"ab\tc\x01"
       "d efgh ijkl mnop",
       8, 5, true},  // control characters are drawn as blanks
      // longer than the first piece that is placed, cut in the second or third
      {czech + czech + czech + czech + czech + czech + czech + czech, 400, 5, true},
      {czech + czech + czech + czech + czech + czech + czech + czech, 300, 5, false},
      {czech + czech + czech + czech + czech + czech + czech + czech + czech + czech, 800, 5, true},
  };
  for (const Case& c : cases) {
    std::string got = doc->fitText(c.text, c.maxW, c.minLen, c.bytes);
    std::string drawn = c.text;
    for (char& ch : drawn) {
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    }
    EXPECT_EQ(got, referenceFit(*doc, drawn, c.maxW, c.minLen, c.bytes))
        << c.text << " in " << c.maxW;
    EXPECT_EQ(utf8Valid(got), got);
  }

  // A note of 32 000 characters is measured at most once, not once per
  // character.
  std::string note;
  while (utf8Length(note) < 32000) note += "Porada s klientem – ";
  uint64_t before = doc->measuredBytes();
  std::string cut = doc->fitText(note, 160, 5, true);
  uint64_t measured = doc->measuredBytes() - before;
  EXPECT_LE(measured, note.size()) << measured << " bytes measured";
  EXPECT_LE(doc->textWidth(cut), 160);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
  EXPECT_EQ(note.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);

  // In a month's pages the long note is cut to the chart and the table.
  ASSERT_FALSE(st->SetDayInfo("desk", "2025-03-07", note, false));
  auto w = write(exportReq("month", "2025-03", "", true), june);
  for (int p = 1; p <= 2; ++p) {
    test::expectInsideFrame(w.pdf, p);
    EXPECT_TRUE(has(w.pdf.text(p), "Porada s klientem – Porada")) << p;
  }
  keep(w.pdf, 1, "long_note_chart");
}

}  // namespace
}  // namespace tallox
