#pragma once
// Pages of the work-time report: the month overview (total, four key-figure
// boxes and the day-by-hour chart), the day table with week subtotals, and
// the summary of several months (bar chart and table). The chart and the day
// table also serve the months of the project report: they work from a month
// view of either kind (office or project). None of these fails; the
// writer's errors surface when the document is written.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/pdf.h"
#include "stats/month.h"

namespace tallox {

// The overview page of the month starting at monthStart (its office view for
// the report's scope, now and hours per day), then its day table when asked.
void monthPages(pdfDoc& d, int64_t monthStart, bool withTable);

// The same pages for a month view the caller has built.
void monthPagesOf(pdfDoc& d, const MonthView& v, bool withTable);

// The day-by-hour chart of a month with its legend, drawn on the current page
// from `top` within `height` millimetres.
void gantt(pdfDoc& d, double top, double height, const MonthView& v);

// The hours [h0, h1] that the chart shows: 0–24 for the range setting
// "full", else the month's earliest and latest minute widened by one hour on
// each side and to at least 10 hours.
std::pair<int, int> ganttHours(const MonthView& v, const std::string& ganttRange);

// A new page with the day table of a month view.
void tablePage(pdfDoc& d, const MonthView& v);

// A new page summarising several months (their office views for the report's
// scope); returns the views so that the month pages need not build them
// again. A table too long for the page continues on further pages.
std::vector<MonthView> summaryPage(pdfDoc& d, const std::vector<int64_t>& months);
// The month views of the summary (the report's scope, now and hours per day).
std::vector<MonthView> summaryViews(const pdfDoc& d, const std::vector<int64_t>& months);
// The summary page(s) of month views made beforehand.
void summaryPageOf(pdfDoc& d, const std::vector<MonthView>& views);

// The title of a summary: "Rok 2025", "Rok 2025 (do března)", or the first
// and the last month's titles joined by " – ".
std::string summaryTitle(const std::vector<MonthView>& views);

}  // namespace tallox
