/*
 * Draws the pages shared by the work-time and project reports. They are a month page with KPIs and
 * a day-by-hour chart (monthPagesOf, gantt), an optional day table (tablePage), and a page
 * summarising several months with a bar chart and a month table (summaryPageOf). Each page is
 * drawn from a MonthView built by buildMonth or buildProjectMonth; monthPages and summaryPage
 * first build these views from the document's store, scope, now and hours per day. Every page
 * function calls addPage and header itself, so pages come out in the order they are called.
 * Content runs between x 14 and x 196 mm.
 */
#include "report/pdf_worktime.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "platform/eventlog.h"
#include "report/pdf_project.h"

namespace tallox {

namespace {

// Imported segments come from the system's own log: the journal on Linux.
bool onJournal() {
  return platform::systemLog() == platform::SystemLog::Journal;
}

std::string hhmm(int64_t t) {
  LocalTime lt = localTime(t);
  return format("%02d:%02d", lt.hour, lt.minute);
}

// The base of the difference: the fund to date in the current month.
int64_t diffBase(const MonthView& v) {
  // A month still in progress is compared with the fund up to today; any other month is compared
  // with its full fund.
  return v.IsCurrent ? v.FundToDate : v.FundSecs;
}

// c moved 86 % of the way to white.
rgb tint(rgb c) {
  // Each channel moves 86 % of the way toward 255 and is then truncated. For example, 109 becomes
  // 109 + 146 × 0.86 = 234.56, which gives 234.
  auto f = [](int x) { return static_cast<int>(x + (255 - x) * 0.86); };
  return rgb{f(c.r), f(c.g), f(c.b)};
}

// The message for a count n in its Czech plural form, translated: `one` for
// 1, `few` for 2–4, `many` for 0 and 5 on ("1 den", "3 dny", "5 dní"). The
// English rows follow the same choice, singular for 1 only.
std::string plural(int64_t n, const char* one, const char* few, const char* many) {
  if (n == 1) return T(one);
  if (n >= 2 && n <= 4) return T(few);
  // Everything else takes the many form, including 0, 5–20, 21 and negative counts.
  return T(many);
}

// The only project of a project report, when there is exactly one.
const Project* soleProject(const pdfDoc& d) {
  return d.projs.size() == 1 ? &d.projs.begin()->second : nullptr;
}

// The day's segments as the table shows them: "08:00–12:00°,  12:30–…".
std::string segText(const pdfDoc& d, const MonthView& v, const DayView& day) {
  std::string out;
  for (const DaySeg& s : day.Segs) {
    // Segments are separated by a comma and two spaces.
    if (!out.empty()) out += ",  ";
    out += hhmm(s.S) + "–";
    if (s.Open) {
      out += "…";
    } else if (s.To == 1440) {
      out += "24:00";
    } else {
      out += hhmm(s.E);
    }
    // Source marks appear only in office mode; they match the footnotes that tablePage adds.
    if (v.Office) {
      if (s.Src == kSrcImport) out += "*";
      if (s.Src == kSrcManual) out += "°";
      if (s.Src == kSrcHome) out += "⁺";
    }
    // Project names are added only when the document holds several projects.
    if (d.projs.size() > 1) {
      if (auto it = d.projs.find(s.P); it != d.projs.end()) out += " " + it->second.Name;
    }
  }
  // A holiday name stands in for an empty day; a note is appended to the segments, or shown alone
  // when there are none.
  if (day.Segs.empty() && !day.Holiday.empty()) out = day.Holiday;
  if (!day.Note.empty()) out = out.empty() ? day.Note : out + "  – " + day.Note;
  return out;
}

// Where legend items go; an item that would cross the right margin starts a
// second line.
struct legendPos {
  double x = 14;
  double y = 0;
};

// One legend item: a swatch and its label; moves the position on.
void legendItem(pdfDoc& d, legendPos& pos, const std::string& label, rgb color, bool rounded,
                bool importStyle) {
  d.setFont(false, 7.5);
  double lw = d.textWidth(label);
  // A wrap happens only when the item is not first on its line, so an item wider than the line
  // still starts at x 14.
  if (pos.x > 14 && pos.x + 7.5 + lw > 196) {
    pos.x = 14;
    pos.y += 4.5;
  }
  double x = pos.x;
  double y = pos.y;
  if (importStyle) {
    d.setFillColor(kAccent);
    d.setAlpha(0.4);
    // An imported swatch is a translucent fill with a solid outline, the same style that gantt
    // uses for imported bars.
    d.roundedRect(x, y - 2.3, 6, 2.6, 0.8, false, "F");
    d.setAlpha(1);
    d.setDrawColor(kAccent);
    d.setLineWidth(0.2);
    d.roundedRect(x, y - 2.3, 6, 2.6, 0.8, false, "D");
  } else {
    d.setFillColor(color);
    if (rounded) {
      d.roundedRect(x, y - 2.3, 6, 2.6, 0.8, false, "F");
    } else {
      d.rect(x, y - 2.3, 6, 2.6, "F");
    }
  }
  d.setTextColor(kMuted);
  d.textAt(label, Align::Left, x + 7.5, y);
  // The next item starts 6 mm after this label.
  pos.x = x + 7.5 + lw + 6;
}

}  // namespace

// --- month overview ---------------------------------------------------------------

void monthPages(pdfDoc& d, int64_t monthStart, bool withTable) {
  LocalDate md = localDate(monthStart);
  monthPagesOf(d, buildMonth(d.st, d.scope, md.year, md.month, d.now, d.set.HoursPerDay),
               withTable);
}

void monthPagesOf(pdfDoc& d, const MonthView& v, bool withTable) {
  d.addPage();
  d.header(T("Výkaz pracovní doby"));
  d.pageHead(v.Title, 14, 24, 182, d.subject, hStr(v.TotalSecs) + " h", kAccent,
             T("odpracováno (PC zapnuté, bez spánku)"));

  // The fund is split into workdays × hours per day with the Czech plural; for example, 21
  // workdays pick the "prac. dní" form.
  d.kpi(T("Fond měsíce"), hStr(v.FundSecs) + " h",
        format(
            plural(v.Workdays, "%d prac. den × %s h", "%d prac. dny × %s h", "%d prac. dní × %s h"),
            v.Workdays, fmtNum(2, d.set.HoursPerDay)),
        kKpiX[0], kKpiY, kKpiW, kKpiH, kInk);
  int64_t diff = v.TotalSecs - diffBase(v);
  // A negative difference is shown in red, a zero or positive one in the accent colour.
  d.kpi(v.IsCurrent ? T("Rozdíl k dnešku") : T("Rozdíl proti fondu"), signedH(diff), "", kKpiX[1],
        kKpiY, kKpiW, kKpiH, diff >= 0 ? kAccent : kRed);
  d.kpi(T("Odpracované dny"), std::to_string(v.DaysWorked), T("dny s alespoň minutou"), kKpiX[2],
        kKpiY, kKpiW, kKpiH, kInk);
  d.kpi(T("Průměr na den"), hStr(v.AvgSecs) + " h",
        v.MaxSecs > 0 ? T("nejdelší ") + v.MaxDay + " " + hStr(v.MaxSecs) + " h" : "", kKpiX[3],
        kKpiY, kKpiW, kKpiH, kInk);

  gantt(d, 76, 205, v);
  if (withTable) tablePage(d, v);
}

// --- day-by-hour chart --------------------------------------------------------------

std::pair<int, int> ganttHours(const MonthView& v, const std::string& ganttRange) {
  // "full" always shows the whole day.
  if (ganttRange == "full") return {0, 24};
  // Otherwise the hours run from the floor of the earliest start to the ceiling of the latest end,
  // with one hour added on each side. The span is then widened to at least 10 hours, one hour on
  // each side per pass. For example, 09:00–12:00 gives 8–13, then 7–14, 6–15 and finally 5–15.
  int h0 = std::clamp(v.MinFrom / 60, 0, 24);
  int h1 = std::clamp((v.MaxTo + 59) / 60, 0, 24);
  if (h0 > 0) --h0;
  if (h1 < 24) ++h1;
  while (h1 - h0 < 10 && !(h0 == 0 && h1 == 24)) {
    if (h0 > 0) --h0;
    if (h1 - h0 < 10 && h1 < 24) ++h1;
  }
  return {h0, h1};
}

void gantt(pdfDoc& d, double top, double height, const MonthView& v) {
  const int n = static_cast<int>(v.Days.size());
  // A view without days draws nothing, which also keeps the row height below from dividing by
  // zero.
  if (n == 0) return;
  // plain variables, not a structured binding: the lambda below captures h0
  // (clang 14, used for the fuzz build, cannot capture bindings)
  const std::pair<int, int> hours = ganttHours(v, d.set.GanttRange);
  const int h0 = hours.first, h1 = hours.second;
  const double span = (h1 - h0) * 60.0;
  auto xOf = [&](double minute) {
    // Minutes outside the shown hours clamp to the chart's edges. For example, with hours 7–18
    // (span 660) minute 600 maps to 34 + 180 × 147 / 660 ≈ 74.1 mm.
    return 34 + std::min(span, std::max(0.0, minute - 60.0 * h0)) * 147 / span;
  };
  // Rows are at most 5.6 mm high. A 31-day month in 205 mm would allow 195 / 31 ≈ 6.3, so rows use
  // 5.6.
  const double rowH = std::min(5.6, (height - 10) / n);

  d.setFont(false, 7.5);
  d.setTextColor(kFaint);
  for (int h = h0; h <= h1; ++h) {
    // Spans longer than 14 hours label only even hours, so the labels do not crowd.
    if (h1 - h0 > 14 && h % 2 == 1) continue;
    d.textAt(std::to_string(h), Align::Center, xOf(60.0 * h), top + 4);
  }
  d.textAt(T("hodin"), Align::Right, 196, top + 4);

  const double t0 = top + 7;
  for (int j = 0; j < n; ++j) {
    const DayView& day = v.Days[j];
    double tj = t0 + j * rowH;
    double base = tj + 0.68 * rowH;
    // A holiday takes precedence over a weekend; the today tint is drawn after both and covers
    // them.
    if (!day.Holiday.empty()) {
      d.setFillColor(kAmberTint);
      d.rect(14, tj, 182, rowH, "F");
    } else if (day.Weekend) {
      d.setFillColor(kPanel);
      d.rect(14, tj, 182, rowH, "F");
    }
    if (day.Today) {
      d.setFillColor(tint(d.accent));
      d.rect(14, tj, 182, rowH, "F");
    }
    // A rule above each row whose DowIdx is 1 separates the weeks; the first row needs none.
    if (j > 0 && day.DowIdx == 1) {
      d.setDrawColor(kRule);
      d.setLineWidth(0.3);
      d.line(14, tj, 196, tj);
    }
    bool quiet = day.Weekend || !day.Holiday.empty();
    d.setFont(false, 8);
    d.setTextColor(quiet ? kFaint : kMuted);
    d.textAt(day.Dow, Align::Left, 15.5, base);
    d.textAt(std::to_string(day.Day) + ".", Align::Right, 31.5, base);
    if (!day.Holiday.empty() && day.Segs.empty()) {
      d.setFont(false, 7);
      d.setTextColor(kAmber);
      d.textAt(day.Holiday, Align::Left, 36, base);
    }
  }

  // Grid lines are drawn after the row backgrounds and before the bars, so the bars sit on top.
  // Every sixth hour gets the darker rule.
  d.setLineWidth(0.15);
  for (int h = h0; h <= h1; ++h) {
    d.setDrawColor(h % 6 == 0 ? kRule : kGrid);
    double x = xOf(60.0 * h);
    d.line(x, t0, x, t0 + n * rowH);
  }

  for (int j = 0; j < n; ++j) {
    const DayView& day = v.Days[j];
    double tj = t0 + j * rowH;
    double base = tj + 0.68 * rowH;
    for (const DaySeg& s : day.Segs) {
      double x1 = xOf(s.From);
      // Very short segments keep a 0.6 mm width so they stay visible, and the corner radius never
      // exceeds half the width.
      double w = std::max(xOf(s.To) - x1, 0.6);
      double r = std::min(1.0, w / 2);
      double barY = tj + 0.19 * rowH;
      double barH = 0.62 * rowH;
      // An imported segment without a project gets the translucent, outlined style that its legend
      // item shows.
      if (s.Src == kSrcImport && s.P.empty()) {
        d.setFillColor(kAccent);
        d.setAlpha(0.4);
        d.roundedRect(x1, barY, w, barH, r, false, "F");
        d.setAlpha(1);
        d.setDrawColor(kAccent);
        d.setLineWidth(0.2);
        d.roundedRect(x1, barY, w, barH, r, false, "D");
      } else {
        d.setFillColor(d.segColor(s));
        d.roundedRect(x1, barY, w, barH, r, false, "F");
      }
    }
    // A note is drawn only on days with no bars and no holiday name, since both would take that
    // space.
    if (!day.Note.empty() && day.Segs.empty() && day.Holiday.empty()) {
      d.setFont(false, 7);
      d.setTextColor(kMuted);
      d.textAt(d.fitText(day.Note, 196 - 36, 5, true), Align::Left, 36, base);
    }
    if (day.Secs > 0) {
      d.setFont(true, 8);
      d.setTextColor(kInk);
      d.textAt(hStr(day.Secs), Align::Right, 196, base);
    }
  }

  // Legend.
  legendPos pos{14, t0 + n * rowH + 6};
  if (v.Office) {
    legendItem(d, pos, T("PC běželo (záznam Tallox)"), kAccent, true, false);
  } else {
    std::vector<std::string> seen;
    for (const DayView& day : v.Days) {
      for (const DaySeg& s : day.Segs) {
        // The project legend stops once x passes 160 or the items wrap to a second line. The break
        // leaves only the inner loop, so every later day stops at once.
        if (pos.x >= 160 || pos.y > t0 + n * rowH + 6) break;
        if (std::find(seen.begin(), seen.end(), s.P) != seen.end()) continue;
        seen.push_back(s.P);
        auto it = d.projs.find(s.P);
        // A segment whose project id is not in projs is labelled with the id itself.
        std::string label = it != d.projs.end() ? it->second.Name : s.P;
        legendItem(d, pos, label, d.segColor(s), true, false);
      }
    }
  }
  if (v.Office && v.HasImport) {
    legendItem(
        d, pos,
        onJournal() ? T("doplněno ze systémového žurnálu") : T("doplněno z protokolu Windows"),
        kAccent, true, true);
  }
  if (v.Office && v.HasManual) legendItem(d, pos, T("doplněno ručně"), kAmber, true, false);
  if (v.Office && v.HasHome) {
    legendItem(d, pos, T("práce z projektového režimu (bez oběda)"), kBlue, true, false);
  }
  // Weekend and holiday swatches are square-cornered, like the row bands they stand for.
  legendItem(d, pos, T("víkend"), kPanel, false, false);
  legendItem(d, pos, T("svátek"), kAmberTint, false, false);
}

// --- day table ----------------------------------------------------------------------

void tablePage(pdfDoc& d, const MonthView& v) {
  d.addPage();
  d.header(v.Title + " · " + d.subject);
  d.setFont(true, 15);
  d.setTextColor(kInk);
  d.textAt(T("Přehled po dnech"), Align::Left, 14, 32);

  const std::vector<pdfCol> cols = {
      {T("Datum"), 24, Align::Left},
      {T("Den"), 16, Align::Left},
      {T("Od"), 16, Align::Right},
      {T("Do"), 16, Align::Right},
      {T("Čas"), 18, Align::Right},
      {v.Office ? T("Úseky (PC zapnuté)") : T("Úseky"), 92, Align::Left},
  };
  // Rows start at 46.2 rather than at the 46.8 that tableHead returns.
  tableHead(d, cols, 40);

  double b = 46.2;
  int64_t weekSecs = 0;
  for (size_t i = 0; i < v.Days.size(); ++i) {
    const DayView& day = v.Days[i];
    // Holiday rows get the amber band and weekend rows the panel band, the same as in the chart.
    if (!day.Holiday.empty()) {
      d.setFillColor(kAmberTint);
      d.rect(14, b - 4.3, 182, 6.4, "F");
    } else if (day.Weekend) {
      d.setFillColor(kPanel);
      d.rect(14, b - 4.3, 182, 6.4, "F");
    }
    bool quiet = day.Weekend || !day.Holiday.empty();
    d.setFont(false, 8.5);
    d.setTextColor(quiet ? kMuted : kInk);
    d.textAt(fmtDate(localInstant(v.Year, v.Month, day.Day)), Align::Left, 16, b);
    d.textAt(weekdayName(day.DowIdx), Align::Left, 40, b);
    d.textAt(day.First, Align::Right, 68, b);
    d.textAt(day.Last, Align::Right, 84, b);
    if (day.Secs > 0) {
      d.setFont(true, 8.5);
      d.textAt(hMin(day.Secs), Align::Right, 102, b);
    }
    d.setFont(false, 7.5);
    d.textAt(d.fitText(segText(d, v, day), 92 - 3, 5, true), Align::Left, 106, b);

    b += 6.4;
    weekSecs += day.Secs;
    // A week subtotal follows each DowIdx 0 day and the month's last day, so weeks cut by the
    // month's start or end show partial sums.
    if (day.DowIdx == 0 || i + 1 == v.Days.size()) {
      d.setDrawColor(kRule);
      d.setLineWidth(0.25);
      d.line(14, b - 4.5, 196, b - 4.5);
      d.setFont(true, 7.5);
      d.setTextColor(kAccent);
      d.textAt(hStr(weekSecs) + " h", Align::Right, 102, b - 1.2);
      d.setFont(false, 7.5);
      d.setTextColor(kMuted);
      d.textAt(format(T("týden %d"), day.Week), Align::Left, 106, b - 1.2);
      // Each week line takes an extra 3.2 mm below the rows.
      b += 3.2;
      weekSecs = 0;
    }
  }

  b += 2;
  d.setDrawColor(kInk);
  d.setLineWidth(0.4);
  d.line(14, b - 4.5, 196, b - 4.5);
  d.setFont(true, 10);
  d.setTextColor(kInk);
  d.textAt(T("Celkem ") + v.Title, Align::Left, 16, b);
  d.setTextColor(kAccent);
  d.textAt(hMin(v.TotalSecs), Align::Right, 102, b);
  d.setFont(false, 8);
  d.setTextColor(kMuted);
  std::string totals;
  // Office mode states the fund; project mode states days with work and, for a sole project with a
  // rate, the amount.
  if (v.Office) {
    totals = format(plural(v.DaysWorked, "= %s h · fond %s h · %d odpracovaný den",
                           "= %s h · fond %s h · %d odpracované dny",
                           "= %s h · fond %s h · %d odpracovaných dní"),
                    hStr(v.TotalSecs), hStr(v.FundSecs), v.DaysWorked);
  } else {
    totals = format(plural(v.DaysWorked, "= %s h · %d den s prací", "= %s h · %d dny s prací",
                           "= %s h · %d dní s prací"),
                    hStr(v.TotalSecs), v.DaysWorked);
    if (const Project* p = soleProject(d); p != nullptr && p->Rate > 0) {
      totals += " · " + fmtNum(2, projectAmount(*p, v.TotalSecs));
      if (!p->Currency.empty()) totals += " " + p->Currency;
    }
  }
  d.textAt(totals, Align::Left, 106, b);

  std::vector<std::string> notes;
  if (v.Office && v.LunchMinutes > 0) {
    notes.push_back(format(
        T("Čas = doba, kdy PC běželo, bez spánku a po odečtení oběda %d min (v okně %s–%s; když "
          "PC v okně spalo, odečte se jen zbytek)."),
        v.LunchMinutes, v.LunchFrom, v.LunchTo));
  }
  if (!v.Office) {
    notes.push_back(
        T("Čas = doba, kdy byl projekt zvolený a PC běželo (bez spánku a nečinnosti), "
          "bez odečtu oběda."));
  }
  if (v.Office && v.HasImport) {
    notes.push_back(onJournal() ? T("* úsek doplněný ze systémového žurnálu (start / vypnutí / "
                                    "spánek PC), ne přímý záznam Tallox.")
                                : T("* úsek doplněný z protokolu Windows (start / vypnutí / "
                                    "spánek PC), ne přímý záznam Tallox."));
  }
  if (v.Office && v.HasManual) {
    notes.push_back(
        T("° úsek doplněný nebo upravený ručně (např. příchod před zapnutím PC, "
          "služební cesta)."));
  }
  if (v.Office && v.HasHome) {
    notes.push_back(
        T("⁺ práce zvolená v projektovém režimu (projekt Práce – Office), bez odečtu oběda."));
  }
  d.setFont(false, 7.5);
  d.setTextColor(kFaint);
  // A month of six week lines with every footnote would reach the footer at
  // the usual 4 mm spacing; the notes then move closer together.
  double step = 4;
  if (notes.size() > 1) {
    // Notes spread over the room between b + 7 and 282, at 3 to 4 mm apart. For example, b = 266
    // with 4 notes gives (282 − 273) / 3 = 3, while b = 262 gives 4.33, which is clamped to 4.
    step = std::clamp((282 - (b + 7)) / static_cast<double>(notes.size() - 1), 3.0, 4.0);
  }
  for (size_t i = 0; i < notes.size(); ++i) {
    d.textAt(notes[i], Align::Left, 14, b + 7 + step * static_cast<double>(i));
  }
}

// --- summary of several months --------------------------------------------------------

std::string summaryTitle(const std::vector<MonthView>& views) {
  if (views.empty()) return "";
  const MonthView& first = views.front();
  const MonthView& last = views.back();
  // Several months starting with January of a single year are titled as that year, with "(do …)"
  // when the last month is not December. Any other range is titled "first – last".
  if (views.size() > 1 && first.Year == last.Year && first.Month == 1) {
    std::string title = format(T("Rok %d"), first.Year);
    if (last.Month != 12) title += format(T(" (do %s)"), monthGenitive(last.Month));
    return title;
  }
  return format("%s – %s", first.Title, last.Title);
}

std::vector<MonthView> summaryViews(const pdfDoc& d, const std::vector<int64_t>& months) {
  std::vector<MonthView> views;
  views.reserve(months.size());
  for (int64_t m : months) {
    LocalDate md = localDate(m);
    // Every month is built with the same scope, now and hours per day, so the rows compare like
    // with like.
    views.push_back(buildMonth(d.st, d.scope, md.year, md.month, d.now, d.set.HoursPerDay));
  }
  return views;
}

std::vector<MonthView> summaryPage(pdfDoc& d, const std::vector<int64_t>& months) {
  std::vector<MonthView> views = summaryViews(d, months);
  summaryPageOf(d, views);
  return views;
}

void summaryPageOf(pdfDoc& d, const std::vector<MonthView>& views) {
  const int n = static_cast<int>(views.size());
  int64_t worked = 0;
  int64_t fund = 0;
  for (const MonthView& v : views) {
    worked += v.TotalSecs;
    // Fund is added only for months with time, so empty months do not inflate the fund or the
    // difference.
    if (v.TotalSecs != 0) fund += diffBase(v);
  }

  const std::string title = T("Souhrn pracovní doby");
  d.addPage();
  d.header(title);
  d.pageHead(summaryTitle(views), 14, 24, 182, d.subject, hStr(worked) + " h", kAccent,
             format(T("fond %s h · rozdíl %s"), hStr(fund), signedH(worked - fund)));

  // Bar chart: the scale rounds the largest figure up to a multiple of 40 h.
  int64_t maxSecs = 1;
  // maxSecs starts at 1, so the scale top is at least 40 h even without data.
  for (const MonthView& v : views) maxSecs = std::max({maxSecs, v.TotalSecs, v.FundSecs});
  const int64_t step = 40 * 3600;
  // The scale top is the largest of the worked and fund figures, rounded up to a multiple of 40 h.
  // For example, 165 h gives (594000 + 143999) / 144000 = 5 steps, a top of 200.
  const double top = static_cast<double>((maxSecs + step - 1) / step * 40);
  d.setLineWidth(0.15);
  d.setDrawColor(kGrid);
  for (int u = 0; u <= top; u += 40) {
    // The plot is 70 mm high with its baseline at y 126.
    double y = 126 - 70 * u / top;
    d.line(22, y, 196, y);
    d.setFont(false, 7);
    d.setTextColor(kFaint);
    d.textAt(std::to_string(u), Align::Right, 20, y + 1);
  }
  // Each month gets an equal share of 174 mm. The fund bar takes the middle 64 % of the column and
  // the worked bar the middle 44 %.
  const double c = 174.0 / n;
  std::vector<double> fundH(n);
  std::vector<double> workH(n);
  for (int i = 0; i < n; ++i) {
    const MonthView& v = views[i];
    double xi = 22 + i * c;
    fundH[i] = static_cast<double>(v.FundSecs) / 3600 * 70 / top;
    d.setFillColor(kPanel);
    d.setDrawColor(kRule);
    d.rect(xi + 0.18 * c, 126 - fundH[i], 0.64 * c, fundH[i], "FD");
    workH[i] = static_cast<double>(v.TotalSecs) / 3600 * 70 / top;
    // Worked bars under 0.3 mm are skipped, so a tiny rounded rectangle is not drawn.
    if (workH[i] > 0.3) {
      d.setFillColor(kAccent);
      d.roundedRect(xi + 0.28 * c, 126 - workH[i], 0.44 * c, workH[i],
                    std::min({1.2, workH[i] / 2, 0.2 * c}), true, "F");
    }
  }
  // The height of the bars under [x1, x2] other than month i's fund bar,
  // which the label of month i may stand on.
  auto barsUnder = [&](int i, double x1, double x2) {
    double h = workH[i];
    // The scan starts one column before the one where x1 falls and stops at the first column past
    // x2. Any overlapping bar raises the label's height.
    for (int j = std::max(0, static_cast<int>((x1 - 22) / c) - 1); j < n && 22 + j * c < x2; ++j) {
      double xj = 22 + j * c;
      if (j != i && xj + 0.18 * c < x2 && xj + 0.82 * c > x1) h = std::max(h, fundH[j]);
      if (xj + 0.28 * c < x2 && xj + 0.72 * c > x1) h = std::max(h, workH[j]);
    }
    return h;
  };
  // Labels come after every bar, so that no bar covers them. In long ranges
  // a label is wider than its column: it then stands above the neighbouring
  // bars it reaches over, stays inside the plot, and is left out when it
  // would run into the label before it.
  double valueEnd = -1e9;
  double nameEnd = -1e9;
  auto place = [](double centre, double w) { return std::clamp(centre - w / 2, 22.0, 196 - w); };
  for (int i = 0; i < n; ++i) {
    const MonthView& v = views[i];
    double centre = 22 + i * c + c / 2;
    if (v.TotalSecs > 0) {
      d.setFont(true, 7.5);
      d.setTextColor(kInk);
      std::string label = hStr(v.TotalSecs);
      double lw = d.textWidth(label);
      double x = place(centre, lw);
      // A value label that would start before the previous label's end plus 0.8 mm is left out;
      // month names follow the same rule.
      if (x >= valueEnd) {
        d.textAt(label, Align::Left, x, 126 - barsUnder(i, x, x + lw) - 1.5);
        valueEnd = x + lw + 0.8;
      }
    }
    d.setFont(false, 7.5);
    d.setTextColor(kMuted);
    // Up to 8 months use full month names; longer ranges use short ones.
    std::string name = n <= 8 ? monthName(v.Month) : monthShort(v.Month);
    double nw = d.textWidth(name);
    double x = place(centre, nw);
    if (x >= nameEnd) {
      d.textAt(name, Align::Left, x, 130.5);
      nameEnd = x + nw + 0.8;
    }
  }
  d.setFont(false, 7.5);
  d.setTextColor(kMuted);
  d.setFillColor(kAccent);
  d.rect(22, 135, 5, 2.5, "F");
  d.textAt(T("odpracováno"), Align::Left, 28.5, 137.2);
  d.setFillColor(kPanel);
  d.setDrawColor(kRule);
  d.rect(50, 135, 5, 2.5, "FD");
  d.textAt(T("fond pracovní doby"), Align::Left, 56.5, 137.2);

  // Table.
  const std::vector<pdfCol> cols = {
      {T("Měsíc"), 40, Align::Left},         {T("Prac. dní"), 20, Align::Right},
      {T("Fond"), 24, Align::Right},         {T("Odpracováno"), 26, Align::Right},
      {T("Rozdíl"), 24, Align::Right},       {T("Odprac. dny"), 24, Align::Right},
      {T("Průměr / den"), 24, Align::Right},
  };
  tableHead(d, cols, 150);
  double b = 156.8;
  for (const MonthView& v : views) {
    // Rows continue on a new page under a repeated head; tableHead at 32 puts the first row at
    // 38.8.
    if (b >= 272) {
      // A long range continues on a new page under a repeated head.
      d.addPage();
      d.header(title);
      b = tableHead(d, cols, 32);
    }
    bool empty = v.TotalSecs == 0;
    d.setFont(false, 9);
    d.setTextColor(kInk);
    d.textAt(v.Title, Align::Left, 16, b);
    d.textAt(std::to_string(v.Workdays), Align::Right, 72, b);
    d.textAt(hStr(v.FundSecs) + " h", Align::Right, 96, b);
    d.textAt(empty ? "—" : std::to_string(v.DaysWorked), Align::Right, 170, b);
    d.textAt(empty ? "—" : hStr(v.AvgSecs) + " h", Align::Right, 194, b);
    if (!empty) {
      int64_t diff = v.TotalSecs - diffBase(v);
      d.setTextColor(diff < 0 ? kRed : kAccent);
      d.textAt(signedH(diff), Align::Right, 146, b);
    }
    d.setFont(true, 9);
    d.setTextColor(kInk);
    d.textAt(empty ? "—" : hStr(v.TotalSecs) + " h", Align::Right, 122, b);
    d.setDrawColor(kGrid);
    d.setLineWidth(0.15);
    d.line(14, b + 2.2, 196, b + 2.2);
    b += 6.6;
  }
  // The total needs 8 mm above 280; when it moves to a new page it stands where the first row
  // would.
  if (b + 8 > 280) {
    d.addPage();
    d.header(title);
    b = 38.8;
  }
  d.setDrawColor(kInk);
  d.setLineWidth(0.4);
  d.line(14, b - 3.8, 196, b - 3.8);
  d.setFont(true, 10);
  d.setTextColor(kInk);
  d.textAt(T("Celkem"), Align::Left, 16, b + 1);
  d.setTextColor(kAccent);
  d.textAt(hStr(worked) + " h", Align::Right, 122, b + 1);
  // The explanation of the difference is shown only when some month with time contributed a fund.
  if (fund >= 1) {
    d.setFont(false, 8);
    d.setTextColor(kMuted);
    d.textAt(T("Rozdíl se počítá jen za měsíce se záznamem, u aktuálního měsíce proti fondu do "
               "dneška."),
             Align::Left, 14, b + 8);
  }
}

}  // namespace tallox
