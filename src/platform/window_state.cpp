/*
 * Derives the window's default and minimum sizes from the DPI, and reads and writes the saved
 * placement as JSON through the SavedWindow field table, accepting a saved one only when it
 * parses, is big enough and overlaps a monitor.
 */
#include "platform/window_state.h"

#include <algorithm>

namespace tallox {

template <>
const FieldTable<platform::SavedWindow>& fieldsOf<platform::SavedWindow>() {
  using platform::SavedWindow;
  static const FieldTable<SavedWindow> t{
      field("X", &SavedWindow::X), field("Y", &SavedWindow::Y),     field("W", &SavedWindow::W),
      field("H", &SavedWindow::H), field("Max", &SavedWindow::Max),
  };
  return t;
}

}  // namespace tallox

namespace tallox::platform {

int scaled(int v, int dpi) {
  // A DPI below 96 counts as 96, so sizes never shrink: scaled(1200, 144) = 1800, while
  // scaled(1200, 72) = 1200.
  return v * std::max(dpi, 96) / 96;
}

ScreenRect defaultSize(int dpi, const ScreenRect& screen) {
  ScreenRect r{0, 0, scaled(1200, dpi), scaled(860, dpi)};
  if (screen.w > 0 && screen.h > 0) {
    r.w = std::min(r.w, screen.w * 9 / 10);
    r.h = std::min(r.h, screen.h * 85 / 100);
  }
  return r;
}

ScreenRect minimumSize(int dpi) {
  return {0, 0, scaled(820, dpi), scaled(600, dpi)};
}

bool placementBigEnough(const SavedWindow& w) {
  return w.W >= kMinSavedW && w.H >= kMinSavedH;
}

std::optional<SavedWindow> usablePlacement(const std::string& text,
                                           const std::vector<ScreenRect>& monitors) {
  auto j = parseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  SavedWindow w;
  // A true result from readRecord marks a failed read, so the placement is refused.
  if (readRecord(*j, w)) return std::nullopt;
  if (!placementBigEnough(w)) return std::nullopt;
  // 64-bit sums: a damaged file may hold values near the ends of the range
  const int64_t left = w.X, top = w.Y, right = left + w.W, bottom = top + w.H;
  for (const ScreenRect& m : monitors) {
    if (m.w <= 0 || m.h <= 0) continue;
    const int64_t ml = m.x, mt = m.y, mr = ml + m.w, mb = mt + m.h;
    // Strict comparisons mean edges that only touch do not count: X = -300 and W = 300 give right
    // = 0, which fails ml < right for a monitor at x = 0.
    if (left < mr && ml < right && top < mb && mt < bottom) return w;
  }
  return std::nullopt;
}

std::string placementText(const SavedWindow& w) {
  return dumpJSON(recordToJson(w), 1);
}

}  // namespace tallox::platform
