#pragma once
// The project report: the time booked on one project or on all projects over
// a month, a year, a range of months or the whole time, with amounts (hours
// × hourly rate) per currency, a table of projects, a table by month, and a
// page per month with time (the day-by-hour chart in project mode and, on
// request, the day table).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "projects/projects.h"
#include "report/pdf.h"
#include "store/segments.h"
#include "store/store.h"

namespace tallox {

// One month of a project report.
struct projMonth {
  int64_t t = 0;                       // the 1st of the month, 00:00 local
  int64_t secs = 0;                    // seconds of the selected projects inside the month
  int days = 0;                        // days with work (dayCount)
  double amount = 0;                   // sum of the projects' rounded amounts for the month
  std::map<std::string, int64_t> per;  // seconds per project
};

// Writes the project report that the request asks for (Project "*" for all
// projects, else a project id; Kind "all" or "" for the whole time, else the
// months of monthsFor) into `out` and returns the file name
// "Tallox_<subject>_<label>.pdf". Errors (translated): "Projekt nenalezen"
// for an unknown id; "V tomto období není na projektech žádný čas" when no
// project of "*" has time in the months; those of monthsFor; the writer's.
Result<std::string> writeProjectPDF(const Store& st, std::string& out, int64_t now,
                                    const ExportReq& req);

// Number of distinct local dates whose time (the parts of all segments inside
// the date added up) is at least 60 seconds: the month view's rule for days
// worked.
int dayCount(const Segs& segs);

// A text usable in a file name: blanks become "_", "/", "\" and ":" become
// "-", "*", "?", '"', "<", ">" and "|" are dropped; at most 40 characters.
std::string fileSafe(std::string_view text);

// A table head at baseline y: a panel band across the page and the column
// texts, side by side from x 14, each at its left edge + 2 or right-aligned
// at its right edge − 2. Returns the baseline of the first row.
double tableHead(pdfDoc& d, const std::vector<pdfCol>& cols, double y);

// Below 272 mm returns y; otherwise starts a continuation page with the
// header "Výkaz projektu" and returns 32.
double pageBreak(pdfDoc& d, double y);

}  // namespace tallox
