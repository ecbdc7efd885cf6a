#include "report/pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/embedded.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "core/version.h"
#include "report/cairo_api.h"
#include "report/pdf_project.h"
#include "report/pdf_worktime.h"

// The Carlito TrueType files built into the program.
const std::vector<tallox::EmbeddedFile>& reportFonts();

namespace tallox {

namespace {

// cairo and FreeType, loaded at the first report
const CairoApi& lib() {
  return cairoApi();
}

constexpr double kPtPerMM = 72.0 / 25.4;
constexpr double kPageW = 210;
constexpr double kPageH = 297;

// --- fonts --------------------------------------------------------------------

// The two Carlito faces, loaded once from the embedded bytes and kept for the
// life of the process. cairo serialises its own use of each FreeType face, so
// concurrent exports may share them.
struct FontFaces {
  FT_Library lib = nullptr;
  cairo_font_face_t* face[2] = {nullptr, nullptr};  // regular, bold
  std::string err;
};

const cairo_user_data_key_t kFaceKey{};

FontFaces loadFonts() {
  FontFaces f;
  if (!lib().error.empty()) {
    f.err = lib().error;
    return f;
  }
  if (lib().FT_Init_FreeType(&f.lib) != 0) {
    f.err = "FreeType: initialisation failed";
    return f;
  }
  const char* names[2] = {"Carlito-Regular.ttf", "Carlito-Bold.ttf"};
  for (int i = 0; i < 2; ++i) {
    const EmbeddedFile* file = nullptr;
    for (const EmbeddedFile& e : reportFonts()) {
      if (e.name == names[i]) file = &e;
    }
    FT_Face face = nullptr;
    if (file == nullptr ||
        lib().FT_New_Memory_Face(f.lib, reinterpret_cast<const FT_Byte*>(file->data.data()),
                                 static_cast<FT_Long>(file->data.size()), 0, &face) != 0) {
      f.err = format("FreeType: cannot load %s", names[i]);
      return f;
    }
    cairo_font_face_t* cf = lib().cairo_ft_font_face_create_for_ft_face(face, 0);
    // The FreeType face must live as long as cairo's font face does.
    if (lib().cairo_font_face_set_user_data(cf, &kFaceKey, face, [](void* p) {
          lib().FT_Done_Face(static_cast<FT_Face>(p));
        }) != CAIRO_STATUS_SUCCESS) {
      lib().cairo_font_face_destroy(cf);
      lib().FT_Done_Face(face);
      f.err = "cairo: cannot attach the font face";
      return f;
    }
    f.face[i] = cf;
  }
  return f;
}

const FontFaces& fonts() {
  static const FontFaces f = loadFonts();
  return f;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The text as cairo can draw it: valid UTF-8 without control characters.
std::string drawable(std::string_view s) {
  bool clean = true;
  for (size_t i = 0; i < s.size() && clean;) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) clean = false;
    size_t n = c < 0x80 ? 1 : utf8SeqLen(s, i);
    if (n == 0) clean = false;
    i += n == 0 ? 1 : n;
  }
  if (clean) return std::string(s);
  std::string out = utf8Valid(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

// --- the writer -------------------------------------------------------------------

thread_local std::vector<pdfOp>* opLog = nullptr;

struct pdfWriter {
  // How pages are made: recorded and replayed under their footers by write
  // (pages drawn one by one by the caller); only counted, nothing drawn (the
  // first pass of render); or drawn straight onto the document (its second
  // pass).
  enum class Mode { Record, Count, Direct };
  Mode mode = Mode::Record;
  std::vector<cairo_surface_t*> pages;  // recorded pages, finished
  cairo_surface_t* surface = nullptr;   // the page being drawn (or a scratch one)
  cairo_t* cr = nullptr;
  int counted = 0;  // pages begun in a Count or Direct pass
  int total = 0;    // the document's pages, known in a Direct pass
  cairo_font_options_t* opts = nullptr;
  bool open = false;  // a page has been added
  bool bold = false;
  double sizePt = 10;
  rgb text = kInk;
  rgb fill = kInk;
  rgb draw = kInk;
  double lineWidth = 0.2;
  double alpha = 1;
  std::string title;
  std::string author;
  Error err;
  uint64_t measured = 0;  // bytes of text measured

  pdfWriter() {
    // without its libraries a writer draws nothing and reports why
    if (!lib().error.empty()) {
      err = Error(lib().error);
      mode = Mode::Count;
      return;
    }
    opts = lib().cairo_font_options_create();
    // Unhinted metrics give even spacing and text that extracts with the
    // right blanks.
    lib().cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    lib().cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    if (!fonts().err.empty()) err = Error(fonts().err);
    startSurface();
  }
  ~pdfWriter() {
    if (!lib().error.empty()) return;
    dropSurface();
    for (cairo_surface_t* p : pages) lib().cairo_surface_destroy(p);
    lib().cairo_font_options_destroy(opts);
  }

  void startSurface() {
    cairo_rectangle_t ext{0, 0, kPageW * kPtPerMM, kPageH * kPtPerMM};
    surface = lib().cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &ext);
    cr = lib().cairo_create(surface);
    prepare(cr);
  }
  void dropSurface() {
    if (cr != nullptr) lib().cairo_destroy(cr);
    if (surface != nullptr) lib().cairo_surface_destroy(surface);
    cr = nullptr;
    surface = nullptr;
  }
  // Millimetre coordinates and the current font and line on a new context.
  void prepare(cairo_t* c) {
    lib().cairo_scale(c, kPtPerMM, kPtPerMM);
    lib().cairo_set_font_options(c, opts);
    lib().cairo_set_line_width(c, lineWidth);
    applyFont(c);
  }
  void applyFont(cairo_t* c) {
    if (fonts().face[bold ? 1 : 0] == nullptr) return;
    lib().cairo_set_font_face(c, fonts().face[bold ? 1 : 0]);
    lib().cairo_set_font_size(c, sizePt / kPtPerMM);
  }
  void check() {
    if (!err && lib().cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      err = Error(lib().cairo_status_to_string(lib().cairo_status(cr)));
    }
  }
  // The drawing state as a new writer has it.
  void resetState() {
    bold = false;
    sizePt = 10;
    text = fill = draw = kInk;
    lineWidth = 0.2;
    alpha = 1;
  }
  bool drawing() const { return mode != Mode::Count; }
  // The operation log of a benchmark, when one is kept for drawn pages.
  std::vector<pdfOp>* log = opLog;
  pdfOp* logOp(char kind) {
    if (log == nullptr || mode != Mode::Direct) return nullptr;
    pdfOp& op = log->emplace_back();
    op.kind = kind;
    op.fill = fill;
    op.draw = draw;
    op.ink = text;
    op.alpha = alpha;
    op.size = lineWidth;
    return &op;
  }
  void closePage() {
    if (!open) return;
    check();
    lib().cairo_destroy(cr);
    cr = nullptr;
    pages.push_back(surface);
    surface = nullptr;
    open = false;
  }
  // The ends of the characters of a valid UTF-8 text in the current font
  // (ends[k]: where the first k characters end, bytesAt[k]: their bytes),
  // from one pass of cairo over the text. False when cairo cannot place it.
  bool placeChars(std::string_view s, std::vector<double>& ends, std::vector<size_t>& bytesAt) {
    measured += s.size();
    cairo_scaled_font_t* font = lib().cairo_get_scaled_font(cr);
    cairo_glyph_t* glyphs = nullptr;
    int nGlyphs = 0;
    cairo_text_cluster_t* clusters = nullptr;
    int nClusters = 0;
    cairo_text_cluster_flags_t flags{};
    if (lib().cairo_scaled_font_text_to_glyphs(font, 0, 0, s.data(), static_cast<int>(s.size()),
                                               &glyphs, &nGlyphs, &clusters, &nClusters,
                                               &flags) != CAIRO_STATUS_SUCCESS) {
      return false;
    }
    cairo_text_extents_t ext;
    lib().cairo_scaled_font_glyph_extents(font, glyphs, nGlyphs, &ext);
    ends.assign(1, 0);
    bytesAt.assign(1, 0);
    ends.reserve(static_cast<size_t>(nClusters) + 1);
    bytesAt.reserve(static_cast<size_t>(nClusters) + 1);
    int glyph = 0;
    for (int c = 0; c < nClusters; ++c) {
      glyph += clusters[c].num_glyphs;
      bytesAt.push_back(bytesAt.back() + static_cast<size_t>(clusters[c].num_bytes));
      ends.push_back(glyph < nGlyphs ? glyphs[glyph].x : ext.x_advance);
    }
    lib().cairo_glyph_free(glyphs);
    lib().cairo_text_cluster_free(clusters);
    return true;
  }
  void source(rgb c, double a = 1) {
    lib().cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, a);
  }
  void paint(std::string_view style) {
    bool doFill = style.find('F') != std::string_view::npos;
    bool doDraw = style.find('D') != std::string_view::npos || !doFill;
    if (doFill) {
      source(fill, alpha);
      if (doDraw) {
        lib().cairo_fill_preserve(cr);
      } else {
        lib().cairo_fill(cr);
      }
    }
    if (doDraw) {
      source(draw);
      lib().cairo_stroke(cr);
    }
  }
};

namespace {

void setMetadata(const pdfWriter& w, cairo_surface_t* pdf) {
  lib().cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_CREATOR,
                                       format("Tallox %s", kVersion).c_str());
  if (!w.title.empty()) {
    lib().cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_TITLE, drawable(w.title).c_str());
  }
  if (!w.author.empty()) {
    lib().cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_AUTHOR,
                                         drawable(w.author).c_str());
  }
}

}  // namespace

pdfDoc::pdfDoc(const Store& store, std::string sc, int64_t t)
    : st(store), scope(std::move(sc)), now(t), w_(std::make_unique<pdfWriter>()) {}

pdfDoc::~pdfDoc() = default;

void recordPdfOps(std::vector<pdfOp>* ops) {
  opLog = ops;
}

void pdfDoc::addPage() {
  if (w_->mode == pdfWriter::Mode::Record) {
    w_->closePage();
    w_->dropSurface();
    w_->startSurface();
    w_->open = true;
    return;
  }
  if (w_->mode == pdfWriter::Mode::Direct && w_->open) endDirectPage();
  // after the footer of the page before, which belongs to that page
  w_->logOp('P');
  ++w_->counted;
  w_->open = true;
}

int pdfDoc::page() const {
  if (w_->mode != pdfWriter::Mode::Record) return w_->counted;
  return static_cast<int>(w_->pages.size()) + (w_->open ? 1 : 0);
}

// The footer of a page drawn straight onto the document, and the page's end.
// The footer leaves the drawing state as the page's own drawing left it, as
// it is when footers are drawn after all pages.
void pdfDoc::endDirectPage() {
  pdfWriter& w = *w_;
  const bool bold = w.bold;
  const double size = w.sizePt, lw = w.lineWidth, alpha = w.alpha;
  const rgb text = w.text, fill = w.fill, draw = w.draw;
  footer(w.counted, w.total);
  w.bold = bold;
  w.sizePt = size;
  w.alpha = alpha;
  w.text = text;
  w.fill = fill;
  w.draw = draw;
  setLineWidth(lw);
  w.applyFont(w.cr);
  w.check();
  lib().cairo_show_page(w.cr);
  w.open = false;
}

Error pdfDoc::render(const std::function<void()>& pages, std::string& out) {
  pdfWriter& w = *w_;
  if (w.err) return w.err;
  // First pass: the pages are laid out on a scratch surface, measured but not
  // drawn, to learn how many there are.
  w.closePage();
  for (cairo_surface_t* p : w.pages) lib().cairo_surface_destroy(p);
  w.pages.clear();
  w.dropSurface();
  w.startSurface();
  w.mode = pdfWriter::Mode::Count;
  w.counted = 0;
  w.open = false;
  w.resetState();
  w.prepare(w.cr);
  pages();
  const int total = w.counted;

  // Second pass: straight onto the document, each page ending with its footer.
  std::string bytes;
  cairo_surface_t* pdf = lib().cairo_pdf_surface_create_for_stream(
      appendBytes, &bytes, kPageW * kPtPerMM, kPageH * kPtPerMM);
  setMetadata(*w_, pdf);
  w.dropSurface();
  w.cr = lib().cairo_create(pdf);
  w.mode = pdfWriter::Mode::Direct;
  w.counted = 0;
  w.total = total;
  w.open = false;
  w.resetState();
  w.prepare(w.cr);
  pages();
  if (w.open) endDirectPage();
  const int drawn = w.counted;
  w.check();
  lib().cairo_destroy(w.cr);
  w.cr = nullptr;
  lib().cairo_surface_finish(pdf);
  cairo_status_t status = lib().cairo_surface_status(pdf);
  lib().cairo_surface_destroy(pdf);
  // Later use records again, on a scratch page.
  w.mode = pdfWriter::Mode::Record;
  w.counted = w.total = 0;
  w.startSurface();
  if (w.err) return w.err;
  if (status != CAIRO_STATUS_SUCCESS) return Error(lib().cairo_status_to_string(status));
  // both passes run the same code on the same values
  if (drawn != total) return Error(format("pdf: %d pages drawn, %d counted", drawn, total));
  out = std::move(bytes);
  return {};
}

void pdfDoc::setFont(bool bold, double sizePt) {
  w_->bold = bold;
  w_->sizePt = sizePt;
  w_->applyFont(w_->cr);
}

void pdfDoc::setTextColor(rgb c) {
  w_->text = c;
}
void pdfDoc::setFillColor(rgb c) {
  w_->fill = c;
}
void pdfDoc::setDrawColor(rgb c) {
  w_->draw = c;
}
void pdfDoc::setLineWidth(double mm) {
  w_->lineWidth = mm;
  lib().cairo_set_line_width(w_->cr, mm);
}
void pdfDoc::setAlpha(double a) {
  w_->alpha = a;
}

void pdfDoc::line(double x1, double y1, double x2, double y2) {
  if (!w_->drawing()) return;
  if (pdfOp* op = w_->logOp('L')) {
    op->v[0] = x1, op->v[1] = y1, op->v[2] = x2, op->v[3] = y2;
  }
  lib().cairo_move_to(w_->cr, x1, y1);
  lib().cairo_line_to(w_->cr, x2, y2);
  w_->source(w_->draw);
  lib().cairo_stroke(w_->cr);
}

void pdfDoc::rect(double x, double y, double w, double h, std::string_view style) {
  if (!w_->drawing()) return;
  if (pdfOp* op = w_->logOp('R')) {
    op->v[0] = x, op->v[1] = y, op->v[2] = w, op->v[3] = h;
    op->text = style;
  }
  lib().cairo_rectangle(w_->cr, x, y, w, h);
  w_->paint(style);
}

void pdfDoc::roundedRect(double x, double y, double w, double h, double r, bool topOnly,
                         std::string_view style) {
  if (!w_->drawing()) return;
  if (pdfOp* op = w_->logOp('O')) {
    op->v[0] = x, op->v[1] = y, op->v[2] = w, op->v[3] = h, op->v[4] = r;
    op->flag = topOnly;
    op->text = style;
  }
  cairo_t* cr = w_->cr;
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  const double pi = std::numbers::pi;
  lib().cairo_new_sub_path(cr);
  lib().cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  if (topOnly) {
    lib().cairo_line_to(cr, x + w, y + h);
    lib().cairo_line_to(cr, x, y + h);
  } else {
    lib().cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    lib().cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  }
  lib().cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  lib().cairo_close_path(cr);
  w_->paint(style);
}

double pdfDoc::textWidth(std::string_view s) {
  if (w_->err || s.empty()) return 0;
  w_->measured += s.size();
  cairo_text_extents_t ext;
  lib().cairo_text_extents(w_->cr, drawable(s).c_str(), &ext);
  return ext.x_advance;
}

uint64_t pdfDoc::measuredBytes() const {
  return w_->measured;
}

void pdfDoc::text(double x, double y, std::string_view s) {
  if (s.empty() || !w_->drawing()) return;
  if (pdfOp* op = w_->logOp('T')) {
    op->v[0] = x, op->v[1] = y;
    op->flag = w_->bold;
    op->size = w_->sizePt;
    op->text = drawable(s);
  }
  lib().cairo_move_to(w_->cr, x, y);
  w_->source(w_->text);
  lib().cairo_show_text(w_->cr, drawable(s).c_str());
  lib().cairo_new_path(w_->cr);
}

void pdfDoc::setTitle(const std::string& title) {
  w_->title = title;
}

void pdfDoc::setAuthor(const std::string& author) {
  w_->author = author;
}

Error pdfDoc::err() const {
  if (w_->err) return w_->err;
  if (lib().cairo_status(w_->cr) != CAIRO_STATUS_SUCCESS) {
    return Error(lib().cairo_status_to_string(lib().cairo_status(w_->cr)));
  }
  return {};
}

Error pdfDoc::write(std::string& out) {
  w_->closePage();
  if (w_->err) return w_->err;
  std::string bytes;
  cairo_surface_t* pdf = lib().cairo_pdf_surface_create_for_stream(
      appendBytes, &bytes, kPageW * kPtPerMM, kPageH * kPtPerMM);
  setMetadata(*w_, pdf);
  cairo_t* cr = lib().cairo_create(pdf);
  // The footers are drawn straight onto the document, where the page count
  // is known; the recorded pages are replayed under them.
  w_->dropSurface();
  w_->cr = cr;
  w_->prepare(cr);
  int total = static_cast<int>(w_->pages.size());
  for (int i = 0; i < total; ++i) {
    lib().cairo_save(cr);
    lib().cairo_identity_matrix(cr);
    lib().cairo_set_source_surface(cr, w_->pages[i], 0, 0);
    lib().cairo_paint(cr);
    lib().cairo_restore(cr);
    footer(i + 1, total);
    lib().cairo_show_page(cr);
    lib().cairo_surface_destroy(w_->pages[i]);
    w_->pages[i] = nullptr;
  }
  w_->pages.clear();
  w_->check();
  w_->cr = nullptr;
  lib().cairo_destroy(cr);
  lib().cairo_surface_finish(pdf);
  cairo_status_t status = lib().cairo_surface_status(pdf);
  lib().cairo_surface_destroy(pdf);
  // Later drawing goes to a scratch page so that the document stays usable.
  w_->startSurface();
  if (w_->err) return w_->err;
  if (status != CAIRO_STATUS_SUCCESS) return Error(lib().cairo_status_to_string(status));
  out = std::move(bytes);
  return {};
}

// --- parts of the frame ------------------------------------------------------------

void pdfDoc::footer(int pageNo, int total) {
  setDrawColor(kRule);
  setLineWidth(0.2);
  line(14, 285, 196, 285);
  setFont(false, 8);
  setTextColor(kFaint);
  LocalTime lt = localTime(now);
  textAt(format(T("Tallox %s · vygenerováno %s %s"), kVersion, fmtDate(now),
                format("%02d:%02d", lt.hour, lt.minute)),
         Align::Left, 14, 289.5);
  std::string pg = format(T("strana %d / {nb}"), pageNo);
  if (size_t at = pg.find("{nb}"); at != std::string::npos) {
    pg.replace(at, 4, std::to_string(total));
  }
  textAt(pg, Align::Right, 196, 289.5);
}

void pdfDoc::header(const std::string& title) {
  logo(14, 12, 7);
  setFont(true, 12);
  setTextColor(kInk);
  textAt("Tallox", Align::Left, 23.5, 17.3);
  setFont(false, 9);
  setTextColor(kMuted);
  // a long project or PC name must not run over the product word
  textAt(fitText(title, 196 - 40, 5, false), Align::Right, 196, 17.3);
  setDrawColor(kRule);
  setLineWidth(0.2);
  line(14, 22, 196, 22);
}

void pdfDoc::logo(double x, double y, double s) {
  setFillColor(kAccent);
  roundedRect(x, y, s, s, 0.24 * s, false, "F");
  double h = 0.11 * s;
  setFillColor(kWhite);
  roundedRect(x + 0.2 * s, y + 0.26 * s, 0.38 * s, h, 0.5 * h, false, "F");
  roundedRect(x + 0.34 * s, y + 0.445 * s, 0.46 * s, h, 0.5 * h, false, "F");
  setFillColor(kAmber);
  roundedRect(x + 0.27 * s, y + 0.63 * s, 0.3 * s, h, 0.5 * h, false, "F");
}

void pdfDoc::textAt(std::string_view s, Align align, double x, double y) {
  if (align == Align::Left) {
    text(x, y, s);
    return;
  }
  double w = textWidth(s);
  text(align == Align::Center ? x - w / 2 : x - w, y, s);
}

void pdfDoc::kpi(const std::string& label, const std::string& value, const std::string& sub,
                 double x, double y, double w, double h, rgb color) {
  setFillColor(kPanel);
  roundedRect(x, y, w, h, 2, false, "F");
  setFont(false, 8);
  setTextColor(kMuted);
  textAt(label, Align::Left, x + 4, y + 5.5);
  // Large amounts would run into the next box: the value shrinks to fit,
  // the sub-line is cut.
  double size = 15;
  setFont(true, size);
  while (size > 9 && textWidth(value) > w - 8) {
    size -= 0.5;
    setFont(true, size);
  }
  setTextColor(color);
  textAt(value, Align::Left, x + 4, y + 13);
  if (!sub.empty()) {
    setFont(false, 7.5);
    setTextColor(kFaint);
    textAt(fitText(sub, w - 8, 5, false), Align::Left, x + 4, y + 17.3);
  }
}

std::string pdfDoc::fitText(std::string text, double maxW, size_t minLen, bool bytes) {
  std::string s = drawable(text);
  if (w_->err || s.empty()) return s;
  auto longEnough = [&](size_t nBytes, size_t nChars) {
    return bytes ? nBytes >= minLen : nChars > minLen;
  };
  const size_t n = utf8Length(s);
  // ends[k]: the x where the first k characters end; bytesAt[k]: their bytes.
  std::vector<double> ends;
  std::vector<size_t> bytesAt;
  // Characters are placed from the start in growing pieces until a piece is
  // wider than the room (or the text ends), so a long text costs only the
  // part that can show, and every character is placed at most a few times.
  // cairo places glyphs by their advances alone (no kerning): a prefix
  // followed by "…" is as wide as the prefix plus the "…".
  size_t chars = 256;
  for (;; chars *= 4) {
    size_t len = 0;
    for (size_t c = 0; c < chars && len < s.size(); ++c) {
      len += std::max<size_t>(1, utf8SeqLen(s, len));
    }
    if (!w_->placeChars(std::string_view(s).substr(0, len), ends, bytesAt)) return s;
    if (len == s.size() || ends.back() > maxW) break;
  }
  const size_t placed = ends.size() - 1;
  if (!longEnough(s.size(), n) || (placed == n && !(ends.back() > maxW))) return s;

  // The longest prefix that fits with "…" after it, but not shorter than the
  // length limit allows: of the prefixes from n − 2 characters down, the
  // first that fits or that is no longer long enough. A prefix as long as
  // the placed piece does not fit.
  const std::string ellipsis = "…";
  const double ew = textWidth(ellipsis);
  size_t keep = 0;
  for (size_t k = std::min(n >= 2 ? n - 2 : 0, placed);; --k) {
    if (!(ends[k] + ew > maxW) || !longEnough(bytesAt[k] + ellipsis.size(), k + 1) || k == 0) {
      keep = k;
      break;
    }
  }
  return s.substr(0, bytesAt[keep]) + ellipsis;
}

void pdfDoc::pageHead(const std::string& title, double titleX, double titleSize, double titleMaxW,
                      const std::string& line, const std::string& total, rgb totalColor,
                      const std::string& caption) {
  constexpr double kGap = 4;  // between the texts on the left and those on the right
  setFont(true, 30);
  const double totalW = textWidth(total);
  setFont(false, 9);
  const double captionW = textWidth(caption);

  setFont(true, titleSize);
  setTextColor(kInk);
  textAt(fitText(title, std::min(titleMaxW, 196 - kGap - totalW - titleX), 5, false), Align::Left,
         titleX, 35);

  const double lineW = 196 - kGap - captionW - 14;
  const std::string& name = set.ReportName;
  std::string text = name.empty() ? line : name + " · " + line;
  double size = 10;
  setFont(false, size);
  while (size > 8 && textWidth(text) > lineW) {
    size -= 0.5;
    setFont(false, size);
  }
  if (textWidth(text) > lineW && !name.empty()) {
    // What the page is about stays whole while the report name has room for
    // a few characters.
    const std::string rest = " · " + line;
    const double nameW = lineW - textWidth(rest);
    if (nameW >= textWidth("Mmm…")) text = fitText(name, nameW, 1, false) + rest;
  }
  setTextColor(kMuted);
  textAt(fitText(text, lineW, 5, false), Align::Left, 14, 41.5);

  setFont(true, 30);
  setTextColor(totalColor);
  textAt(total, Align::Right, 196, 37);
  setFont(false, 9);
  setTextColor(kMuted);
  textAt(caption, Align::Right, 196, 42.5);
}

rgb pdfDoc::segColor(const DaySeg& s) const {
  if (!s.P.empty()) {
    auto it = projs.find(s.P);
    return it == projs.end() ? kBlue : hexRGB(it->second.Color);
  }
  if (s.Src == kSrcHome) return kBlue;
  if (s.Src == kSrcManual) return kAmber;
  return kAccent;
}

std::unique_ptr<pdfDoc> newPDF(const Store& st, const std::string& scope, int64_t now) {
  auto doc = std::make_unique<pdfDoc>(st, scope, now);
  doc->set = st.GetSettings();
  doc->setAuthor(doc->set.ReportName);
  if (scope == "all") {
    doc->subject = st.ScopeName(scope);
  } else {
    doc->subject = "PC " + st.ScopeName(scope);
  }
  return doc;
}

// --- colours -------------------------------------------------------------------------

rgb hexRGB(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.size() != 7 || s[0] != '#') return kAccent;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex(s[1 + 2 * i]);
    int lo = hex(s[2 + 2 * i]);
    if (hi < 0 || lo < 0) return kAccent;
    v[i] = hi * 16 + lo;
  }
  return rgb{v[0], v[1], v[2]};
}

// --- export entry ---------------------------------------------------------------------

template <>
const FieldTable<ExportReq>& fieldsOf<ExportReq>() {
  static const FieldTable<ExportReq> t{
      field("kind", &ExportReq::Kind),
      field("from", &ExportReq::From),
      field("to", &ExportReq::To),
      field("scope", &ExportReq::Scope),
      field("withTable", &ExportReq::WithTable),
      field("open", &ExportReq::Open),
      field("project", &ExportReq::Project),
  };
  return t;
}

Result<ExportMonths> monthsFor(int64_t now, const ExportReq& req) {
  auto from = parseMonthKey(req.From);
  if (!from) return fail(format(T("neplatný měsíc %q"), req.From));
  ExportMonths out;
  if (req.Kind == "year") {
    for (int m = 1; m <= 12; ++m) {
      int64_t start = localInstant(from->year, m, 1);
      if (start > now) break;
      out.Months.push_back(start);
    }
    if (out.Months.empty()) out.Months.push_back(localInstant(from->year, 1, 1));
    out.Base = format("Tallox_%d", from->year);
    return out;
  }
  if (req.Kind == "range") {
    auto to = parseMonthKey(req.To);
    if (!to) return fail(format(T("neplatný měsíc %q"), req.To));
    LocalDate first = std::min(*from, *to);
    LocalDate last = std::max(*from, *to);
    int64_t n = (int64_t{last.year} - first.year) * 12 + (last.month - first.month) + 1;
    if (n > limits::kReportMonths) return fail(T("rozsah je delší než 5 let"));
    int64_t start = localInstant(first.year, first.month, 1);
    for (int64_t i = 0; i < n; ++i) out.Months.push_back(addMonths(start, static_cast<int>(i)));
    out.Base =
        format(T("Tallox_%s_az_%s"), monthKeyOf(out.Months.front()), monthKeyOf(out.Months.back()));
    return out;
  }
  out.Months.push_back(localInstant(from->year, from->month, 1));
  out.Base = format("Tallox_%s", monthKeyOf(out.Months.front()));
  return out;
}

std::string withPdfExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  return asciiLower(ext) == ".pdf" ? path : path + ".pdf";
}

Result<std::string> writePDF(const Store& st, std::string& out, const ExportReq& req, int64_t now) {
  if (!req.Project.empty()) return writeProjectPDF(st, out, now, req);
  auto months = monthsFor(now, req);
  if (!months) return tl::unexpected(months.error());
  if (!lib().error.empty()) return fail(lib().error);
  auto doc = newPDF(st, req.Scope, now);
  // every month view is built once, before the pages are laid out and drawn
  const std::vector<MonthView> views = summaryViews(*doc, months->Months);
  doc->setTitle("Tallox – " + months->Base);
  Error e = doc->render(
      [&] {
        if (views.size() == 1) {
          monthPagesOf(*doc, views.front(), req.WithTable);
          return;
        }
        summaryPageOf(*doc, views);
        for (const MonthView& v : views) {
          if (v.TotalSecs != 0) monthPagesOf(*doc, v, req.WithTable);
        }
      },
      out);
  if (e) return fail(e);
  return months->Base + ".pdf";
}

}  // namespace tallox
