#pragma once
// PDF reports: the frame that the work-time report and the project report
// are drawn on (A4 portrait, a header with the drawn logo, a footer with the
// generation time and "page N / total", key-figure boxes, one colour scheme,
// the embedded Carlito fonts), the export entry point, the choice of months
// of an export request. The number, hour and date texts of the reports are
// those of core/names.h.
//
// Coordinates are millimetres from the top-left corner of the page, text
// positions are baselines, font sizes are points. Every page break is made by
// the report code. A report is built on the calling task from values read at
// its start; nothing is shared between two exports.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/localtime.h"
#include "core/names.h"
#include "core/record.h"
#include "core/result.h"
#include "projects/projects.h"
#include "stats/month.h"
#include "store/local.h"
#include "store/store.h"

namespace tallox {

// What to export: the body of the export request. Missing JSON keys keep the
// zero values.
struct ExportReq {
  std::string Kind;        // "month", "year", "range"; for projects also "all" or ""
  std::string From;        // month key YYYY-MM
  std::string To;          // month key YYYY-MM (ranges)
  std::string Scope;       // "", "this", "all" or a PC id (work-time reports)
  bool WithTable = false;  // add the day table to every month
  bool Open = false;       // open the saved file (used by the caller, not here)
  std::string Project;     // "" = work-time report; "*" = all projects; else a project id
};

// The field table (core/record.h): kind, from, to, scope, withTable, open,
// project. The export endpoint reads its body with it.
template <>
const FieldTable<ExportReq>& fieldsOf<ExportReq>();

// Writes the report that the request asks for into `out` (the PDF bytes,
// replacing its content) and returns the suggested file name with ".pdf".
// A request naming a project gives the project report (writeProjectPDF);
// otherwise a work-time report of the request's scope: the month pages of
// one month, or a summary page followed by the pages of every month with
// time. Errors (translated): "neplatný měsíc %q" for a month key that does
// not parse, "rozsah je delší než 5 let" for a range over 60 months, the
// project report's own; an error of the PDF writer as it is. Nothing is
// written into `out` on failure.
Result<std::string> writePDF(const Store& st, std::string& out, const ExportReq& req,
                             int64_t now = nowUnix());

// The path chosen for a report with ".pdf" appended unless its extension
// (from the last dot of its last element) is ".pdf" in any letter case.
std::string withPdfExtension(const std::string& path);

// The months of an export: their starts (the 1st, 00:00 local) in order and
// the base file name without ".pdf". Kind "year": January … December of
// From's year up to the month that has begun at `now` (January alone for a
// future year), "Tallox_<year>"; "range": every month between From and To
// whatever their order, at most 60, "Tallox_<first>_az_<last>"
// (translated); anything else: From's month, "Tallox_<key>". Errors
// (translated): "neplatný měsíc %q" with the key that does not parse, "rozsah
// je delší než 5 let".
struct ExportMonths {
  std::vector<int64_t> Months;
  std::string Base;
};
Result<ExportMonths> monthsFor(int64_t now, const ExportReq& req);

// --- colours --------------------------------------------------------------------

// A colour, each component 0–255.
struct rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const rgb&) const = default;
};

inline constexpr rgb kInk{23, 32, 29};
inline constexpr rgb kMuted{93, 107, 102};
inline constexpr rgb kFaint{138, 152, 147};
inline constexpr rgb kRule{211, 220, 215};
inline constexpr rgb kGrid{230, 236, 233};
inline constexpr rgb kAccent{15, 107, 82};
inline constexpr rgb kPanel{244, 247, 245};
inline constexpr rgb kAmber{240, 165, 0};
inline constexpr rgb kAmberTint{253, 243, 220};
inline constexpr rgb kRed{184, 58, 47};
inline constexpr rgb kWhite{255, 255, 255};
inline constexpr rgb kBlue{46, 134, 222};

// The colour of "#rrggbb" (either letter case); the accent colour for any
// other text.
rgb hexRGB(std::string_view text);

// --- the document -----------------------------------------------------------------

// Text alignment of textAt.
enum class Align { Left, Center, Right };

// One column of a table head.
struct pdfCol {
  std::string text;
  double width = 0;
  Align align = Align::Left;
};

struct pdfWriter;  // the PDF writer behind a document (cairo)

// One drawing operation of a document, as a benchmark floor redraws a report's
// pages from them with cairo alone (see recordPdfOps).
struct pdfOp {
  char kind = 0;        // 'P' new page, 'T' text, 'L' line, 'R' rectangle, 'O' rounded one
  double v[5] = {};     // x, y (text, line start, rectangle), then w, h or x2, y2; radius
  bool flag = false;    // bold text; rounded at the top only
  double size = 0;      // font size in points (T); line width in mm (L, R, O)
  rgb fill, draw, ink;  // colours of fill, outline and text
  double alpha = 1;     // fill opacity
  std::string text;     // the text (T) or the paint style (R, O)
};

// While set, every document made on this thread appends the operations that
// render draws straight onto its pages (footers included) to *ops; nullptr
// stops. For benchmarks.
void recordPdfOps(std::vector<pdfOp>* ops);

// One report being written: the writer with its pages, and the values the
// report reads at its start.
class pdfDoc {
 public:
  pdfDoc(const Store& st, std::string scope, int64_t now);
  ~pdfDoc();
  pdfDoc(const pdfDoc&) = delete;
  pdfDoc& operator=(const pdfDoc&) = delete;

  const Store& st;
  std::string scope;
  Settings set;
  int64_t now = 0;
  std::string subject;
  std::map<std::string, Project> projs;  // the projects of a project report
  rgb accent = kAccent;

  // --- drawing operations of the writer ---
  // Starts a new page; the page number counts from 1.
  void addPage();
  int page() const;
  void setFont(bool bold, double sizePt);
  void setTextColor(rgb c);
  void setFillColor(rgb c);
  void setDrawColor(rgb c);
  void setLineWidth(double mm);
  // Opacity of fills (1 = opaque).
  void setAlpha(double a);
  void line(double x1, double y1, double x2, double y2);
  // style "F" fill, "D" outline, "FD" both.
  void rect(double x, double y, double w, double h, std::string_view style);
  // Rounded corners: all four, or only the top two.
  void roundedRect(double x, double y, double w, double h, double r, bool topOnly,
                   std::string_view style);
  // Width of a text in the current font; 0 while the writer has an error.
  double textWidth(std::string_view text);
  // Bytes of text measured so far (textWidth and fitText): the work that
  // fitting texts costs, for tests and benchmarks.
  uint64_t measuredBytes() const;
  // Draws a text at a baseline position.
  void text(double x, double y, std::string_view text);
  // Document properties written with the document.
  void setTitle(const std::string& title);
  void setAuthor(const std::string& author);
  // The first error of the writer, or none.
  Error err() const;
  // Finishes the document (footers with the page count) into `out`. Errors:
  // the writer's.
  Error write(std::string& out);
  // Makes the whole document from `pages`, which adds and draws every page
  // from values computed beforehand (it runs twice): first only laid out, to
  // count the pages, then drawn straight onto the document, each page ending
  // with its footer. The same document as drawing the pages and calling write,
  // without recording and replaying them. Errors: the writer's.
  Error render(const std::function<void()>& pages, std::string& out);

  // --- parts of the frame ---
  void header(const std::string& title);
  void logo(double x, double y, double size);
  void textAt(std::string_view text, Align align, double x, double y);
  void kpi(const std::string& label, const std::string& value, const std::string& sub, double x,
           double y, double w, double h, rgb color);
  // The text cut at its end with "…" when it is wider than maxW: the longest
  // prefix of whole characters that fits with the "…", but at least as long
  // as the limit allows (the cut text keeps at least minLen bytes with
  // bytes = true, else more than minLen characters; a text within the limit
  // is not cut). One measurement of the text, so the work grows linearly
  // with its length.
  std::string fitText(std::string text, double maxW, size_t minLen, bool bytes);
  // The head of a page under the header: the title (bold titleSize, ink) at
  // (titleX, 35); the line under it (regular 10, muted) at (14, 41.5), made
  // of the report name, " · " and `line` (or `line` alone without a report
  // name); the total (bold 30, totalColor) right-aligned at (196, 37) and its
  // caption (regular 9, muted) right-aligned at (196, 42.5). The title keeps
  // clear of the total and within titleMaxW, cut with "…"; the line keeps
  // clear of the caption: it is set smaller, down to 8 points, and then cut
  // with "…", the report name before `line`.
  void pageHead(const std::string& title, double titleX, double titleSize, double titleMaxW,
                const std::string& line, const std::string& total, rgb totalColor,
                const std::string& caption);
  // Colour of a segment: its project's colour (blue for a project not in
  // the report), else by source: "home" blue, "manual" amber, others accent.
  rgb segColor(const DaySeg& s) const;

 private:
  // Ends a page drawn straight onto the document: its footer, then the page.
  void endDirectPage();
  void footer(int page, int total);
  std::unique_ptr<pdfWriter> w_;
};

// A new document for a scope: fonts, margins, creator "Tallox <version>", the
// settings' report name as author, the subject ("PC <name>" or the scope's
// name) and the footer. A writer that cannot start keeps its error for
// write().
std::unique_ptr<pdfDoc> newPDF(const Store& st, const std::string& scope, int64_t now);

// The four key-figure boxes of a page, at y 48, 42.5 × 20 each.
inline constexpr double kKpiX[4] = {14, 60.5, 107, 153.5};
inline constexpr double kKpiY = 48;
inline constexpr double kKpiW = 42.5;
inline constexpr double kKpiH = 20;

}  // namespace tallox
