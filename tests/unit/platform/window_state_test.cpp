// The window's sizes on a screen and the checks of its saved placement.
#include <gtest/gtest.h>

#include "platform/window_state.h"

namespace tallox::platform {
namespace {

TEST(WindowState, SizesFollowTheScreenAndItsDensity) {
  struct Case {
    int dpi;
    ScreenRect screen;
    int w, h, minW, minH;
  } cases[] = {
      {96, {0, 0, 1920, 1080}, 1200, 860, 820, 600},
      {72, {0, 0, 1920, 1080}, 1200, 860, 820, 600},  // never below 96 DPI
      {144, {0, 0, 2560, 1600}, 1800, 1290, 1230, 900},
      // a small screen caps the size at 9/10 of its width and 85/100 of its height
      {96, {0, 0, 1280, 800}, 1152, 680, 820, 600},
      {144, {0, 0, 1920, 1080}, 1728, 918, 1230, 900},
      {96, {0, 0, 0, 0}, 1200, 860, 820, 600},  // screen size unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.screen.w << "x" << c.screen.h);
    ScreenRect d = defaultSize(c.dpi, c.screen);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    ScreenRect m = minimumSize(c.dpi);
    EXPECT_EQ(m.w, c.minW);
    EXPECT_EQ(m.h, c.minH);
  }
}

TEST(WindowState, SavedPlacementIsUsedOnlyWhenItFitsAMonitor) {
  // two monitors side by side, the second one higher
  const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  struct Case {
    const char* text;
    bool used;
  } cases[] = {
      {R"({"X": 100, "Y": 80, "W": 900, "H": 650, "Max": true})", true},
      {R"({"X": 2000, "Y": -150, "W": 900, "H": 650, "Max": false})", true},  // second monitor
      {R"({"X": -899, "Y": 0, "W": 900, "H": 650})", true},     // one pixel column on screen
      {R"({"X": -900, "Y": 0, "W": 900, "H": 650})", false},    // just left of every monitor
      {R"({"X": 3200, "Y": 0, "W": 900, "H": 650})", false},    // right of the second
      {R"({"X": 100, "Y": 1080, "W": 900, "H": 650})", false},  // below the first
      {R"({"X": 100, "Y": 80, "W": 299, "H": 650})", false},    // too narrow
      {R"({"X": 100, "Y": 80, "W": 300, "H": 200})", true},     // the smallest kept
      {R"({"X": 100, "Y": 80, "W": 900, "H": 199})", false},    // too low
      {R"({"X": 2147483000, "Y": 0, "W": 2147483000, "H": 650})", false},  // no overflow
      {R"({"X": "100", "Y": 80, "W": 900, "H": 650})", false},             // wrong type
      {R"({"X": 100, "Y": 80, )", false},                                  // damaged
      {"", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    auto got = usablePlacement(c.text, monitors);
    EXPECT_EQ(got.has_value(), c.used) << c.text;
  }
  auto w = usablePlacement(cases[0].text, monitors);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (SavedWindow{100, 80, 900, 650, true}));
  // the file form reads back the same
  EXPECT_EQ(placementText(*w),
            "{\n \"X\": 100,\n \"Y\": 80,\n \"W\": 900,\n \"H\": 650,\n \"Max\": true\n}");
  EXPECT_EQ(usablePlacement(placementText(*w), monitors), w);
  EXPECT_FALSE(usablePlacement(cases[0].text, {}).has_value()) << "no monitor at all";
}

}  // namespace
}  // namespace tallox::platform
