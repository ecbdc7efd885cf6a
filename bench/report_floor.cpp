/*
 * Draws a list of pdfOp operations straight into an in-memory A4 PDF with cairo, using the
 * embedded Carlito regular and bold faces loaded once through FreeType. The context is scaled so
 * op coordinates are millimetres, while font sizes arrive in points and are converted back. Each
 * op's kind picks the action: 'P' starts a page, 'T' text, 'L' a line, 'R' a rectangle, 'O' a
 * rounded rectangle; other kinds are ignored. For 'R' and 'O', the letters F and D in op.text
 * choose fill and stroke.
 */
#include "report_floor.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

#include "core/embedded.h"

// the report's embedded fonts (tallox_report)
const std::vector<tallox::EmbeddedFile>& reportFonts();

namespace tallox::bench {

namespace {

// 72 / 25.4 ≈ 2.835 points per mm, so A4 (210×297 mm) is about 595×842 pt.
constexpr double kPtPerMM = 72.0 / 25.4;

// Slot 0 holds the regular face and slot 1 the bold one, picked by op.flag in 'T'. A slot stays
// null when its file is not among the embedded fonts. The FreeType library and faces are kept for
// the life of the process.
struct Faces {
  cairo_font_face_t* face[2] = {nullptr, nullptr};
  Faces() {
    FT_Library lib = nullptr;
    FT_Init_FreeType(&lib);
    const char* names[2] = {"Carlito-Regular.ttf", "Carlito-Bold.ttf"};
    for (int i = 0; i < 2; ++i) {
      for (const EmbeddedFile& e : reportFonts()) {
        if (e.name != names[i]) continue;
        FT_Face f = nullptr;
        FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(e.data.data()),
                           static_cast<FT_Long>(e.data.size()), 0, &f);
        face[i] = cairo_ft_font_face_create_for_ft_face(f, 0);
      }
    }
  }
};

// Built on first use by a function-local static, so the fonts are loaded once per process.
const Faces& faces() {
  static const Faces f;
  return f;
}

// cairo's write callback: each chunk is appended to the std::string given as closure, and success
// is always reported.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Converts 0-255 channels to cairo's 0-1 range, e.g. 128 becomes about 0.502.
void source(cairo_t* cr, const rgb& c, double a = 1) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, a);
}

// 'F' fills with op.fill at op.alpha, and 'D' strokes with op.draw, fully opaque. With neither
// letter the shape is only stroked. With both, fill_preserve keeps the path for the stroke.
void paint(cairo_t* cr, const pdfOp& op) {
  bool fill = op.text.find('F') != std::string::npos;
  bool draw = op.text.find('D') != std::string::npos || !fill;
  if (fill) {
    source(cr, op.fill, op.alpha);
    if (draw)
      cairo_fill_preserve(cr);
    else
      cairo_fill(cr);
  }
  if (draw) {
    source(cr, op.draw);
    cairo_stroke(cr);
  }
}

}  // namespace

std::string drawFloor(const std::vector<pdfOp>& ops) {
  const Faces& f = faces();
  std::string bytes;
  cairo_surface_t* pdf =
      cairo_pdf_surface_create_for_stream(append, &bytes, 210 * kPtPerMM, 297 * kPtPerMM);
  cairo_t* cr = cairo_create(pdf);
  cairo_scale(cr, kPtPerMM, kPtPerMM);
  cairo_font_options_t* opts = cairo_font_options_create();
  // Glyph metrics are not rounded to the device grid.
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, opts);
  // The first 'P' starts drawing without emitting a page; each later 'P' ends the previous page
  // first.
  bool page = false;
  for (const pdfOp& op : ops) {
    switch (op.kind) {
      case 'P':
        if (page) cairo_show_page(cr);
        page = true;
        break;
      case 'T':
        cairo_set_font_face(cr, f.face[op.flag ? 1 : 0]);
        // op.size is in points; because of the scale it is divided back to millimetres, e.g. 10 pt
        // gives about 3.53 mm.
        cairo_set_font_size(cr, op.size / kPtPerMM);
        cairo_move_to(cr, op.v[0], op.v[1]);
        source(cr, op.ink);
        cairo_show_text(cr, op.text.c_str());
        // Clears the current point left by show_text, so the next op's path does not start from
        // it.
        cairo_new_path(cr);
        break;
      case 'L':
        cairo_set_line_width(cr, op.size);
        cairo_move_to(cr, op.v[0], op.v[1]);
        cairo_line_to(cr, op.v[2], op.v[3]);
        source(cr, op.draw);
        cairo_stroke(cr);
        break;
      case 'R':
        cairo_set_line_width(cr, op.size);
        cairo_rectangle(cr, op.v[0], op.v[1], op.v[2], op.v[3]);
        paint(cr, op);
        break;
      case 'O': {
        cairo_set_line_width(cr, op.size);
        const double x = op.v[0], y = op.v[1], w = op.v[2], h = op.v[3];
        // The radius is kept between 0 and half the smaller side, e.g. w = 20, h = 6, r = 5 gives
        // 3.
        const double r = std::max(0.0, std::min({op.v[4], w / 2, h / 2}));
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        // With flag set, only the top corners are rounded and the bottom edge is square.
        if (op.flag) {
          cairo_line_to(cr, x + w, y + h);
          cairo_line_to(cr, x, y + h);
        } else {
          cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
          cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        }
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        paint(cr, op);
        break;
      }
      default:
        break;
    }
  }
  // The surface is finished after the context is destroyed; finishing flushes the last output
  // through append, so bytes is complete only then.
  if (page) cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_font_options_destroy(opts);
  cairo_surface_finish(pdf);
  cairo_surface_destroy(pdf);
  return bytes;
}

}  // namespace tallox::bench
