/*
 * Builds the project report PDF. writeProjectPDF chooses the projects and reads their segments up
 * to twelve months past now. It clips those segments to the report's months and fills a projReport
 * with seconds per project, amounts per currency and one projMonth per month. It then sets the
 * shared pdfDoc's projs, subject and accent, and renders projSummary followed by one projMonthPage
 * for each month that has time. The summary's row tables start with tableHead and call pageBreak
 * before each row, so a table continues on a fresh page once a baseline reaches kBreakAt.
 */
#include "report/pdf_project.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/utf8.h"
#include "report/cairo_api.h"
#include "report/pdf_worktime.h"
#include "stats/month.h"

namespace tallox {

namespace {

// The colour of the all-projects report.
constexpr rgb kAllProjects{109, 91, 208};

// Rows start a new page from this baseline on (pageBreak).
constexpr double kBreakAt = 272;
// The lowest baseline of a footnote: 4 mm above the footer's line.
constexpr double kLastBaseline = 281;

// One selected project with its time in the report's months.
struct selProject {
  Project p;
  // The project's segments clipped to the report's window [first month, month after the last);
  // secs is the sum of their lengths.
  Segs pieces;
  int64_t secs = 0;
};

// Totals per currency in order of first appearance.
using currencyTotals = std::vector<std::pair<std::string, double>>;

std::string amountText(double amount, const std::string& currency) {
  std::string s = fmtNum(2, amount);
  if (!currency.empty()) s += " " + currency;
  return s;
}

std::string rateText(const Project& p) {
  // A rate of zero or less has no amount, so the cell shows a dash.
  return p.Rate > 0 ? amountText(p.Rate, p.Currency) : "—";
}

std::string monthTitle(int64_t t) {
  LocalDate d = localDate(t);
  return format("%s %d", monthName(d.month), d.year);
}

// The pieces of the segments inside [a, b).
Segs clip(const Segs& segs, int64_t a, int64_t b) {
  Segs out;
  for (const Seg& s : segs) {
    Seg c = s;
    // Each segment is cut to the window, and one that ends up empty is dropped. For example, [10,
    // 50) against [20, 40) gives [20, 40), while [40, 60) gives S = E = 40 and is left out.
    c.S = std::max(s.S, a);
    c.E = std::min(s.E, b);
    if (c.S < c.E) out.push_back(c);
  }
  return out;
}

int64_t total(const Segs& segs) {
  int64_t sum = 0;
  // Plain sum of E − S in seconds, so any overlap between segments would be counted twice.
  for (const Seg& s : segs) sum += s.E - s.S;
  return sum;
}

// Everything the summary page shows.
struct projReport {
  std::vector<selProject> sel;
  std::vector<projMonth> months;
  int64_t secs = 0;
  int days = 0;
  // True for the whole-time report; such a report skips empty months and titles itself with the
  // span of the pieces.
  bool whole = false;
  int64_t firstStart = 0;  // of all pieces; 0 without pieces
  int64_t lastEnd = 0;
  // Filled only from projects with a positive rate, so it is empty when no selected project has a
  // rate.
  currencyTotals amounts;
};

void projSummary(pdfDoc& d, const projReport& r) {
  d.addPage();
  d.header(r.sel.size() > 1 ? T("Výkaz projektů") : T("Výkaz projektu"));
  d.setFillColor(d.accent);
  d.roundedRect(14, 28.5, 3, 8, 1, false, "F");

  std::string sub;
  // A whole-time report with pieces shows the first and last piece's dates. Otherwise it shows one
  // month title or "first – last", which relies on months being non-empty.
  if (r.whole && r.firstStart != 0) {
    sub = T("celá doba projektu: ") + fmtDate(r.firstStart) + " – " + fmtDate(r.lastEnd);
  } else if (r.months.size() == 1) {
    sub = monthTitle(r.months.front().t);
  } else {
    sub = format("%s – %s", monthTitle(r.months.front().t), monthTitle(r.months.back().t));
  }
  d.pageHead(d.subject, 19.5, 22, 120, sub, hStr(r.secs) + " h", d.accent,
             hMin(r.secs) + " " + T("h:min"));

  d.kpi(T("Hodin celkem"), hStr(r.secs) + " h", hMin(r.secs), kKpiX[0], kKpiY, kKpiW, kKpiH, kInk);
  // A single project shows its rate in the second KPI; several projects show their count instead.
  if (r.sel.size() == 1) {
    d.kpi(T("Sazba / hod"), rateText(r.sel.front().p), "", kKpiX[1], kKpiY, kKpiW, kKpiH, kInk);
  } else {
    d.kpi(T("Projektů"), std::to_string(r.sel.size()), "", kKpiX[1], kKpiY, kKpiW, kKpiH, kInk);
  }
  std::string amountSub = T("hodiny × sazba");
  // The KPI itself shows the first currency. Each further currency is added to the line under it,
  // so amounts [(CZK, a), (EUR, b), (USD, c)] give a sub line of "+ b EUR + c USD".
  if (r.amounts.size() > 1) {
    amountSub = "+ ";
    for (size_t i = 1; i < r.amounts.size(); ++i) {
      if (i > 1) amountSub += " + ";
      amountSub += amountText(r.amounts[i].second, r.amounts[i].first);
    }
  }
  d.kpi(T("Částka"), r.amounts.empty() ? "—" : amountText(r.amounts[0].second, r.amounts[0].first),
        amountSub, kKpiX[2], kKpiY, kKpiW, kKpiH, d.accent);
  d.kpi(T("Dny s prací"), std::to_string(r.days),
        format(T("průměr %s h / den"), hStr(r.days > 0 ? r.secs / r.days : 0)), kKpiX[3], kKpiY,
        kKpiW, kKpiH, kInk);

  double y = 80;
  // The per-project table appears only when there is more than one project; a single project's
  // figures are already in the KPIs.
  if (r.sel.size() > 1) {
    d.setFont(true, 12);
    d.setTextColor(kInk);
    d.textAt(T("Projekty"), Align::Left, 14, 80);
    y = tableHead(d,
                  {{T("Projekt"), 82, Align::Left},
                   {T("Dny"), 25, Align::Right},
                   {T("Hodiny"), 25, Align::Right},
                   {T("Sazba"), 25, Align::Right},
                   {T("Částka"), 25, Align::Right}},
                  87);
    for (const selProject& sp : r.sel) {
      y = pageBreak(d, y);
      d.setFillColor(hexRGB(sp.p.Color));
      d.roundedRect(16, y - 2.6, 3, 3, 0.8, false, "F");
      d.setFont(false, 9);
      d.setTextColor(kInk);
      // Cuts the name to the width between the swatch (x 21) and the Days column.
      d.textAt(d.fitText(sp.p.Name, 94 - 21, 5, false), Align::Left, 21, y);
      d.textAt(std::to_string(dayCount(sp.pieces)), Align::Right, 119, y);
      d.textAt(rateText(sp.p), Align::Right, 169, y);
      d.setFont(true, 9);
      d.textAt(hStr(sp.secs) + " h", Align::Right, 144, y);
      d.textAt(sp.p.Rate > 0 ? amountText(projectAmount(sp.p, sp.secs), sp.p.Currency) : "—",
               Align::Right, 194, y);
      d.setDrawColor(kGrid);
      d.setLineWidth(0.15);
      d.line(14, y + 2.2, 196, y + 2.2);
      y += 6.6;
    }
    y += 6;
  }

  y = pageBreak(d, y);
  d.setFont(true, 12);
  d.setTextColor(kInk);
  d.textAt(T("Po měsících"), Align::Left, 14, y);
  y = tableHead(d,
                {{T("Měsíc"), 62, Align::Left},
                 {T("Dny s prací"), 30, Align::Right},
                 {T("Hodiny"), 30, Align::Right},
                 {T("h:min"), 30, Align::Right},
                 {T("Částka"), 30, Align::Right}},
                y + 7);
  for (const projMonth& m : r.months) {
    // A whole-time range runs from the first to the last month with time, so the gaps between them
    // are skipped. A chosen range lists every month and shows dashes for the empty ones.
    if (r.whole && m.secs == 0) continue;
    y = pageBreak(d, y);
    d.setFont(false, 9);
    d.setTextColor(kInk);
    d.textAt(monthTitle(m.t), Align::Left, 16, y);
    if (m.secs == 0) {
      d.textAt("—", Align::Right, 104, y);
      d.textAt("—", Align::Right, 134, y);
    } else {
      d.textAt(std::to_string(m.days), Align::Right, 104, y);
      d.textAt(hMin(m.secs), Align::Right, 164, y);
      d.setFont(true, 9);
      d.textAt(hStr(m.secs) + " h", Align::Right, 134, y);
      // pm.amount adds amounts in every currency, so a month amount is shown only when there is a
      // single currency.
      if (r.amounts.size() == 1) {
        d.textAt(amountText(m.amount, r.amounts[0].first), Align::Right, 194, y);
      }
    }
    d.setDrawColor(kGrid);
    d.setLineWidth(0.15);
    d.line(14, y + 2.2, 196, y + 2.2);
    y += 6.6;
  }

  // Footnotes under the total, each 4 mm below the one before.
  std::vector<std::string> notes = {
      T("Čas = doba, kdy byl projekt zvolený a PC běželo (bez spánku a nečinnosti), bez "
        "odečtu oběda.")};
  if (!r.amounts.empty()) {
    notes.push_back(T("Částka = hodiny × hodinová sazba projektu (zaokrouhleno na setiny)."));
  }
  // Each month's amount is rounded on its own, like the total, so the shown
  // months can add up to a few hundredths more or less than the total; the
  // total stays the one every other view of the project shows.
  if (r.amounts.size() == 1) {
    double rows = 0;
    for (const projMonth& m : r.months) rows += m.amount;
    // Sums of amounts in hundredths carry floating-point noise far below 0.005, so only a real
    // difference of at least a hundredth adds the note.
    if (std::fabs(rows - r.amounts[0].second) >= 0.005) {
      notes.push_back(
          T("Částky po měsících jsou zaokrouhlené každá zvlášť, jejich součet se proto může od "
            "celkové částky lišit o setiny."));
    }
  }
  const double extra = r.amounts.size() > 1 ? 4.6 * static_cast<double>(r.amounts.size() - 1) : 0;
  // Distance from the total's baseline to the last footnote. For example, 2 currencies and 3 notes
  // give 9 + 4.6 + 8 = 21.6, so a total at y 262 would put the last note at 283.6, past 281. notes
  // always holds the first note, so notes.size() − 1 cannot wrap.
  const double notesBelow = 9 + extra + 4 * static_cast<double>(notes.size() - 1);
  // The total and its footnotes go together onto a new page when the
  // footnotes would reach the footer.
  y = pageBreak(d, y + notesBelow > kLastBaseline ? kBreakAt : y);
  d.setDrawColor(kInk);
  d.setLineWidth(0.4);
  d.line(14, y - 3.8, 196, y - 3.8);
  d.setFont(true, 10);
  d.setTextColor(kInk);
  d.textAt(T("Celkem"), Align::Left, 16, y + 1);
  d.textAt(std::to_string(r.days), Align::Right, 104, y + 1);
  d.textAt(hMin(r.secs), Align::Right, 164, y + 1);
  d.setTextColor(d.accent);
  d.textAt(hStr(r.secs) + " h", Align::Right, 134, y + 1);
  for (size_t i = 0; i < r.amounts.size(); ++i) {
    // One line per currency, each 4.6 mm below the one before; extra above has already reserved
    // this space for the notes.
    d.textAt(amountText(r.amounts[i].second, r.amounts[i].first), Align::Right, 194,
             y + 1 + 4.6 * static_cast<double>(i));
  }

  d.setFont(false, 7.5);
  d.setTextColor(kFaint);
  for (size_t i = 0; i < notes.size(); ++i) {
    d.textAt(notes[i], Align::Left, 14, y + 9 + extra + 4 * static_cast<double>(i));
  }
}

// Draws one month's page in project mode: KPIs, the day-by-hour chart and, on request, the day
// table from pdf_worktime.
void projMonthPage(pdfDoc& d, bool withTable, const MonthView& v) {
  d.addPage();
  d.header(d.subject);
  d.pageHead(v.Title, 14, 24, 182, d.subject, hStr(v.TotalSecs) + " h", d.accent,
             hMin(v.TotalSecs) + " " + T("h:min"));

  d.kpi(T("Hodin v měsíci"), hStr(v.TotalSecs) + " h", "", kKpiX[0], kKpiY, kKpiW, kKpiH, kInk);
  std::string amount = "—";
  // Only a sole project gives an amount. With several projects their rates and currencies may
  // differ, so the KPI keeps its dash.
  if (d.projs.size() == 1) {
    const Project& p = d.projs.begin()->second;
    if (p.Rate > 0) amount = amountText(projectAmount(p, v.TotalSecs), p.Currency);
  }
  d.kpi(T("Částka"), amount, "", kKpiX[1], kKpiY, kKpiW, kKpiH, d.accent);
  d.kpi(T("Dny s prací"), std::to_string(v.DaysWorked), "", kKpiX[2], kKpiY, kKpiW, kKpiH, kInk);
  d.kpi(T("Průměr na den"), hStr(v.AvgSecs) + " h",
        v.MaxSecs > 0 ? T("nejdelší ") + v.MaxDay + " " + hStr(v.MaxSecs) + " h" : "", kKpiX[3],
        kKpiY, kKpiW, kKpiH, kInk);

  gantt(d, 76, 205, v);
  if (withTable) tablePage(d, v);
}

}  // namespace

int dayCount(const Segs& segs) {
  // The month view's rule, so that the report and the page count alike: a
  // date counts when its time, all pieces together, is at least a minute.
  std::map<int64_t, int64_t> secs;
  for (const Seg& s : segs) {
    // Walks each local day the segment touches and credits the overlap to that day's start. For
    // example, 23:30–00:45 gives 30 min to the first date and 45 min to the next. Pieces on one
    // date add up, so two 40 s pieces make 80 s, which counts.
    for (int64_t day = dayStart(s.S); day < s.E; day = addDays(day, 1)) {
      int64_t next = addDays(day, 1);
      secs[day] += std::max<int64_t>(0, std::min(s.E, next) - std::max(s.S, day));
    }
  }
  return static_cast<int>(
      std::count_if(secs.begin(), secs.end(), [](const auto& d) { return d.second >= 60; }));
}

std::string fileSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ':
        out += '_';
        break;
      case '/':
      case '\\':
      case ':':
        out += '-';
        break;
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        break;
      default:
        out += c;
    }
  }
  // The cut comes after the replacements, so the limit of 40 counts the resulting text.
  return utf8Prefix(out, 40);
}

double tableHead(pdfDoc& d, const std::vector<pdfCol>& cols, double y) {
  d.setFillColor(kPanel);
  // The band starts 4.6 mm above the baseline and is 6.6 mm high, so it frames the head's text.
  d.rect(14, y - 4.6, 182, 6.6, "F");
  d.setFont(true, 8.5);
  d.setTextColor(kMuted);
  double x = 14;
  for (const pdfCol& c : cols) {
    if (c.align == Align::Left) {
      d.textAt(c.text, Align::Left, x + 2, y);
    } else {
      d.textAt(c.text, Align::Right, x + c.width - 2, y);
    }
    x += c.width;
  }
  // The first row's baseline is 6.8 mm below the head's baseline.
  return y + 6.8;
}

double pageBreak(pdfDoc& d, double y) {
  // Any y below 272 is returned unchanged. A continuation page always carries the single-project
  // header, even when the report covers several projects, and its rows start at baseline 32.
  if (y < kBreakAt) return y;
  d.addPage();
  d.header(T("Výkaz projektu"));
  return 32;
}

Result<std::string> writeProjectPDF(const Store& st, std::string& out, int64_t now,
                                    const ExportReq& req) {
  // "*" selects every project from ProjectStats; any other value is looked up as one project id.
  const bool all = req.Project == "*";
  projReport r;
  if (all) {
    for (const ProjectStat& ps : ProjectStats(st, now, "")) {
      r.sel.push_back(selProject{static_cast<const Project&>(ps), {}, 0});
    }
  } else {
    auto p = ProjectByID(st, req.Project);
    // An unknown id fails before any segments are read.
    if (!p) return fail(T("Projekt nenalezen"));
    r.sel.push_back(selProject{*p, {}, 0});
  }

  // Segments are read from time 0 up to a year past now, so time booked ahead of now is included.
  const int64_t horizon = addMonths(now, 12);
  std::vector<Segs> segs;
  int64_t earliest = 0;
  int64_t latest = 0;
  bool any = false;
  for (const selProject& sp : r.sel) {
    segs.push_back(ProjectSegments(st, sp.p.ID, 0, horizon, now));
    for (const Seg& s : segs.back()) {
      // The any flag, rather than a zero sentinel, marks that earliest and latest have been set by
      // the first segment.
      earliest = any ? std::min(earliest, s.S) : s.S;
      latest = any ? std::max(latest, s.E) : s.E;
      any = true;
    }
  }

  std::vector<int64_t> months;
  std::string label;
  r.whole = req.Kind == "all" || req.Kind.empty();
  if (r.whole) {
    // Without any segments the range collapses to the current month, so months is never empty
    // here.
    int64_t last = startOfMonth(any ? latest : now);
    for (int64_t m = startOfMonth(any ? earliest : now); m <= last; m = addMonths(m, 1)) {
      months.push_back(m);
    }
    label = T("celkem");
  } else {
    auto mf = monthsFor(now, req);
    if (!mf) return tl::unexpected(mf.error());
    months = mf->Months;
    // The label goes into the file name: one month key, or "first_last" for a range.
    label = monthKeyOf(months.front());
    if (months.size() > 1) label += "_" + monthKeyOf(months.back());
  }

  const int64_t rangeA = months.front();
  // Exclusive end: the start of the month after the last month.
  const int64_t rangeB = addMonths(months.back(), 1);
  for (size_t i = 0; i < r.sel.size(); ++i) {
    r.sel[i].pieces = clip(segs[i], rangeA, rangeB);
    r.sel[i].secs = total(r.sel[i].pieces);
    r.secs += r.sel[i].secs;
  }
  if (all) {
    // Only the all-projects report drops projects without time; a single chosen project stays even
    // with none and gives a report of zeros.
    std::erase_if(r.sel, [](const selProject& sp) { return sp.pieces.empty(); });
    if (r.sel.empty()) return fail(T("V tomto období není na projektech žádný čas"));
  }

  Segs allPieces;
  for (const selProject& sp : r.sel) {
    allPieces.insert(allPieces.end(), sp.pieces.begin(), sp.pieces.end());
    for (const Seg& s : sp.pieces) {
      // firstStart uses 0 as its unset mark, which is why the summary checks it before showing the
      // span.
      r.firstStart = r.firstStart == 0 ? s.S : std::min(r.firstStart, s.S);
      r.lastEnd = std::max(r.lastEnd, s.E);
    }
    if (sp.p.Rate > 0) {
      double a = projectAmount(sp.p, sp.secs);
      // Amounts are grouped by currency in order of first appearance. For example, projects A
      // (CZK), B (EUR) and C (CZK) give [(CZK, A + C), (EUR, B)].
      auto it = std::find_if(r.amounts.begin(), r.amounts.end(),
                             [&](const auto& c) { return c.first == sp.p.Currency; });
      if (it == r.amounts.end()) {
        r.amounts.emplace_back(sp.p.Currency, a);
      } else {
        it->second += a;
      }
    }
  }
  // Days are counted over all projects together, so a date with 40 s on each of two projects
  // counts once, with 80 s.
  r.days = dayCount(allPieces);

  for (int64_t m : months) {
    projMonth pm;
    pm.t = m;
    int64_t next = addMonths(m, 1);
    Segs monthPieces;
    for (const selProject& sp : r.sel) {
      Segs c = clip(sp.pieces, m, next);
      if (c.empty()) continue;
      int64_t secs = total(c);
      pm.per[sp.p.ID] = secs;
      pm.secs += secs;
      // Each project's amount is computed on its own month seconds, which is why the month rows
      // can differ from the total by rounding.
      pm.amount += projectAmount(sp.p, secs);
      monthPieces.insert(monthPieces.end(), c.begin(), c.end());
    }
    pm.days = dayCount(monthPieces);
    r.months.push_back(std::move(pm));
  }

  // A failure to load the cairo library is reported before any drawing starts.
  if (!cairoApi().error.empty()) return fail(cairoApi().error);
  auto doc = newPDF(st, "this", now);
  // The page code reads names, colours, rates and the sole project from doc->projs.
  for (const selProject& sp : r.sel) doc->projs[sp.p.ID] = sp.p;
  doc->subject = all ? T("Všechny projekty") : r.sel.front().p.Name;
  doc->accent = all ? kAllProjects : hexRGB(r.sel.front().p.Color);

  std::vector<MonthView> views;
  for (const projMonth& m : r.months) {
    // Month pages are drawn only for months with time; an empty project id makes buildProjectMonth
    // cover all projects.
    if (m.secs <= 0) continue;
    LocalDate md = localDate(m.t);
    views.push_back(
        buildProjectMonth(st, all ? std::string() : r.sel.front().p.ID, md.year, md.month, now));
  }
  doc->setTitle("Tallox – " + doc->subject);
  // render runs the drawing callback and writes the resulting PDF into out; it returns an error on
  // failure.
  Error e = doc->render(
      [&] {
        projSummary(*doc, r);
        for (const MonthView& v : views) projMonthPage(*doc, req.WithTable, v);
      },
      out);
  if (e) return fail(e);
  return "Tallox_" + fileSafe(doc->subject) + "_" + label + ".pdf";
}

}  // namespace tallox
