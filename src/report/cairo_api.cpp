/*
 * Fills the table of cairo and FreeType functions once, at the first call, and keeps it for later
 * calls. A built-in build takes their addresses directly; otherwise each one is looked up in its
 * shared library. Only the first lookup failure is kept as the error, prefixed "PDF: ".
 */
#include "report/cairo_api.h"

#include "platform/module.h"

namespace tallox {

namespace {

#ifndef TALLOX_CAIRO_BUILTIN
// the libraries by the names of their binary interface
constexpr const char* kLibrary_cairo = "libcairo.so.2";
constexpr const char* kLibrary_freetype = "libfreetype.so.6";
#endif

CairoApi load() {
  CairoApi api;
#ifdef TALLOX_CAIRO_BUILTIN
#define TALLOX_CAIRO_FILL(name, library) api.name = &::name;
#else
#define TALLOX_CAIRO_FILL(name, library)                                     \
  api.name = reinterpret_cast<decltype(api.name)>(platform::librarySymbol(   \
      kLibrary_##library, #name, api.error.empty() ? &api.error : nullptr)); \
  if (!api.name && api.error.empty()) api.error = std::string("no ") + #name;
#endif
  TALLOX_CAIRO_FUNCTIONS(TALLOX_CAIRO_FILL)
#undef TALLOX_CAIRO_FILL
  if (!api.error.empty()) api.error = "PDF: " + api.error;
  return api;
}

}  // namespace

const CairoApi& cairoApi() {
  // The table is filled at the first call, and after that the same table is returned, including
  // its error.
  static const CairoApi api = load();
  return api;
}

}  // namespace tallox
