#pragma once
// cairo and FreeType as the PDF writer calls them: through a table of their
// functions that is filled at the first report, so that a program that never
// exports maps neither these libraries nor the ones they pull in (pixman,
// fontconfig, X11 and more, about 1.2 MiB of resident memory). Where the
// program is linked as one piece the table holds the functions built in.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

// The functions of the table: X(name, library) for each.
#define TALLOX_CAIRO_FUNCTIONS(X)                 \
  X(FT_Done_Face, freetype)                       \
  X(FT_Init_FreeType, freetype)                   \
  X(FT_New_Memory_Face, freetype)                 \
  X(cairo_arc, cairo)                             \
  X(cairo_close_path, cairo)                      \
  X(cairo_create, cairo)                          \
  X(cairo_destroy, cairo)                         \
  X(cairo_fill, cairo)                            \
  X(cairo_fill_preserve, cairo)                   \
  X(cairo_font_face_destroy, cairo)               \
  X(cairo_font_face_set_user_data, cairo)         \
  X(cairo_font_options_create, cairo)             \
  X(cairo_font_options_destroy, cairo)            \
  X(cairo_font_options_set_hint_metrics, cairo)   \
  X(cairo_font_options_set_hint_style, cairo)     \
  X(cairo_ft_font_face_create_for_ft_face, cairo) \
  X(cairo_get_scaled_font, cairo)                 \
  X(cairo_glyph_free, cairo)                      \
  X(cairo_identity_matrix, cairo)                 \
  X(cairo_line_to, cairo)                         \
  X(cairo_move_to, cairo)                         \
  X(cairo_new_path, cairo)                        \
  X(cairo_new_sub_path, cairo)                    \
  X(cairo_paint, cairo)                           \
  X(cairo_pdf_surface_create_for_stream, cairo)   \
  X(cairo_pdf_surface_set_metadata, cairo)        \
  X(cairo_recording_surface_create, cairo)        \
  X(cairo_rectangle, cairo)                       \
  X(cairo_restore, cairo)                         \
  X(cairo_save, cairo)                            \
  X(cairo_scale, cairo)                           \
  X(cairo_scaled_font_glyph_extents, cairo)       \
  X(cairo_scaled_font_text_to_glyphs, cairo)      \
  X(cairo_set_font_face, cairo)                   \
  X(cairo_set_font_options, cairo)                \
  X(cairo_set_font_size, cairo)                   \
  X(cairo_set_line_width, cairo)                  \
  X(cairo_set_source_rgba, cairo)                 \
  X(cairo_set_source_surface, cairo)              \
  X(cairo_show_page, cairo)                       \
  X(cairo_show_text, cairo)                       \
  X(cairo_status, cairo)                          \
  X(cairo_status_to_string, cairo)                \
  X(cairo_stroke, cairo)                          \
  X(cairo_surface_destroy, cairo)                 \
  X(cairo_surface_finish, cairo)                  \
  X(cairo_surface_status, cairo)                  \
  X(cairo_text_cluster_free, cairo)               \
  X(cairo_text_extents, cairo)

namespace tallox {

struct CairoApi {
#define TALLOX_CAIRO_POINTER(name, library) decltype(&::name) name = nullptr;
  TALLOX_CAIRO_FUNCTIONS(TALLOX_CAIRO_POINTER)
#undef TALLOX_CAIRO_POINTER
  // why the table is empty: a library or one of its functions is missing
  std::string error;
};

// The table, filled at the first call (the libraries loaded then). Check
// `error` before the first use: with an error every entry may be null.
const CairoApi& cairoApi();

}  // namespace tallox
