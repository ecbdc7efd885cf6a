#pragma once
// The placement of the program's window: its default and minimum sizes on a
// screen, and the saved placement in window.json of the local folder with the
// checks that decide whether it is used.
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace tallox::platform {

// savedWindow, stored as window.json. JSON keys: X, Y, W, H, Max.
struct SavedWindow {
  int X = 0;         // left edge of the restored (normal) window, screen pixels
  int Y = 0;         // top edge
  int W = 0;         // width
  int H = 0;         // height
  bool Max = false;  // the window was maximised

  bool operator==(const SavedWindow&) const = default;
};

// A rectangle of the screen: a monitor, or the whole screen.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// The smallest placement worth saving or using.
inline constexpr int kMinSavedW = 300;
inline constexpr int kMinSavedH = 200;

// v × max(dpi, 96) ÷ 96 in whole numbers.
int scaled(int v, int dpi);

// The window's first size: scaled(1200) × scaled(860), at most 9/10 of the
// screen's width and 85/100 of its height when the screen size is known
// (w and h above 0).
ScreenRect defaultSize(int dpi, const ScreenRect& screen);

// The smallest size the user may give the window: scaled(820) × scaled(600).
ScreenRect minimumSize(int dpi);

// Whether a placement is big enough to keep (W ≥ 300 and H ≥ 200).
bool placementBigEnough(const SavedWindow& w);

// The saved placement to use: the text parses as a window.json record, is big
// enough, and its rectangle shares at least one pixel with a monitor.
// nullopt otherwise (damaged, too small, or on a monitor that is gone).
std::optional<SavedWindow> usablePlacement(const std::string& text,
                                           const std::vector<ScreenRect>& monitors);

// The file text of a placement (the program's JSON form).
std::string placementText(const SavedWindow& w);

}  // namespace tallox::platform

namespace tallox {
template <>
const FieldTable<platform::SavedWindow>& fieldsOf<platform::SavedWindow>();
}  // namespace tallox
