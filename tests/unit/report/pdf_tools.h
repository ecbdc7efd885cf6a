#pragma once
// A store on a temporary data folder for the report tests, export requests,
// and checks of written reports read back with poppler (support/pdf_text.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "report/pdf.h"
#include "store/store.h"
#include "support/pdf_text.h"
#include "support/sandbox.h"

namespace tallox::test {

// An export request.
inline ExportReq exportReq(std::string kind, std::string from, std::string to = "",
                           bool withTable = false, std::string project = "",
                           std::string scope = "") {
  ExportReq r;
  r.Kind = std::move(kind);
  r.From = std::move(from);
  r.To = std::move(to);
  r.WithTable = withTable;
  r.Project = std::move(project);
  r.Scope = std::move(scope);
  return r;
}

// A page rendered to RGB pixels (pdftoppm), read from its PPM file.
struct Raster {
  int width = 0;
  int height = 0;
  double dpi = 0;
  std::string rgb;  // 3 bytes a pixel, rows from the top

  // Pixels inside a rectangle given in millimetres whose three components
  // are all below `below` (text in ink on a light ground).
  int darkPixels(double x1, double y1, double x2, double y2, int below = 90) const {
    auto px = [&](double mm) { return static_cast<int>(mm * dpi / 25.4); };
    int n = 0;
    for (int y = std::max(0, px(y1)); y < std::min(height, px(y2)); ++y) {
      for (int x = std::max(0, px(x1)); x < std::min(width, px(x2)); ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                        (static_cast<size_t>(y) * width + x) * 3;
        if (p[0] < below && p[1] < below && p[2] < below) ++n;
      }
    }
    return n;
  }
};

inline std::optional<Raster> render(const PdfFile& pdf, int page, const std::filesystem::path& dir,
                                    double dpi = 200) {
  auto base = dir / ("raster-" + std::to_string(page));
  if (!runTool({"pdftoppm", "-r", std::to_string(static_cast<int>(dpi)), "-singlefile", "-f",
                std::to_string(page), "-l", std::to_string(page), pdf.path.string(),
                base.string()})) {
    return std::nullopt;
  }
  std::string bytes = readFile(base.string() + ".ppm");
  // P6 <width> <height> 255 and one white-space byte before the pixels
  Raster r;
  r.dpi = dpi;
  int maxVal = 0;
  int consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxVal, &consumed) != 3 ||
      maxVal != 255) {
    return std::nullopt;
  }
  size_t start = static_cast<size_t>(consumed) + 1;
  size_t size = static_cast<size_t>(r.width) * r.height * 3;
  if (bytes.size() < start + size) return std::nullopt;
  r.rgb = bytes.substr(start, size);
  return r;
}

// No two words of a page are drawn over each other. Boxes are taken without
// a quarter of their height at top and bottom, since pdftotext gives them the
// font's whole ascent and descent, which neighbouring lines may share.
inline void expectNoOverlap(const PdfFile& pdf, int page) {
  auto ws = pdf.words(page);
  ASSERT_FALSE(ws.empty()) << "page " << page << " has no words";
  for (size_t i = 0; i < ws.size(); ++i) {
    for (size_t j = i + 1; j < ws.size(); ++j) {
      const auto& a = ws[i];
      const auto& b = ws[j];
      double ha = (a.yMax - a.yMin) / 4, hb = (b.yMax - b.yMin) / 4;
      bool apart = a.xMax <= b.xMin + 0.05 || b.xMax <= a.xMin + 0.05 ||
                   a.yMax - ha <= b.yMin + hb || b.yMax - hb <= a.yMin + ha;
      EXPECT_TRUE(apart) << "page " << page << ": \"" << a.text << "\" (" << a.xMin << ", "
                         << a.yMin << ")–(" << a.xMax << ", " << a.yMax << ") and \"" << b.text
                         << "\" (" << b.xMin << ", " << b.yMin << ")–(" << b.xMax << ", " << b.yMax
                         << ") overlap";
    }
  }
}

// Every word of a page lies inside the margins (x 14 … 196) and, except the
// footer's own, above the footer's line at y 285.
inline void expectInsideFrame(const PdfFile& pdf, int page) {
  for (const auto& w : pdf.words(page)) {
    EXPECT_GE(w.xMin, 13.9) << "page " << page << ": \"" << w.text << "\" left of the margin";
    EXPECT_LE(w.xMax, 196.1) << "page " << page << ": \"" << w.text << "\" right of the margin at "
                             << w.xMax;
    bool footer = w.yMin > 286 && w.yMax > 289.5;
    if (!footer) {
      EXPECT_LE(w.yMax, 284.5) << "page " << page << ": \"" << w.text << "\" reaches the footer at "
                               << w.yMax;
    }
  }
}

// A store of the PC "desk" on a fresh data folder, and helpers that write
// reports into the temporary folder.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(havePoppler()) << "poppler-utils missing (scripts/install-deps test)";
    setenv("TALLOX_PC", "desk", 1);
    auto r = newStore((tmp / "data").string(), (tmp / "local").string());
    ASSERT_TRUE(r) << r.error().message();
    st = std::move(*r);
    setLang("cs");
  }
  void TearDown() override {
    unsetenv("TALLOX_PC");
    resetLangForTest();
  }

  void add(const Segs& list) {
    Error e = st->AddSegs("desk", list);
    ASSERT_FALSE(e) << e.message();
  }

  // Writes the report to <tmp>/<file name> and returns it with the name.
  struct Written {
    std::string name;
    PdfFile pdf;
    std::string bytes;
  };
  Written write(const ExportReq& req, int64_t now) {
    std::string bytes;
    auto name = writePDF(*st, bytes, req, now);
    EXPECT_TRUE(name) << (name ? "" : name.error().message());
    if (!name) return {};
    auto path = tmp / ("out-" + std::to_string(++count) + ".pdf");
    writeFile(path, bytes);
    return {*name, PdfFile{path}, bytes};
  }
  // Writes a finished document and returns it.
  PdfFile save(pdfDoc& doc) {
    std::string bytes;
    Error e = doc.write(bytes);
    EXPECT_FALSE(e) << e.message();
    auto path = tmp / ("doc-" + std::to_string(++count) + ".pdf");
    writeFile(path, bytes);
    return PdfFile{path};
  }

  TempDir tmp;
  std::unique_ptr<Store> st;
  int count = 0;
};

// Nothing is drawn to the right of the right margin (x 196 mm) of a page.
inline void expectInsideMargin(const PdfFile& pdf, int page) {
  std::string right = pdf.textIn(page, 197, 10, 13, 280);
  EXPECT_EQ(right.find_first_not_of(" \n\f"), std::string::npos)
      << "page " << page << " has text beyond the margin: " << right;
}

// Keeps a page as PNG, and the document, under test-output/reports for a
// person to look at.
inline void keep(const PdfFile& pdf, int page, const std::string& name) {
  auto dir = outputDir("reports");
  EXPECT_TRUE(pdf.png(page, dir, name));
  std::filesystem::copy_file(pdf.path, dir / (name + ".pdf"),
                             std::filesystem::copy_options::overwrite_existing);
}

// Every page's footer carries "strana N / total" (Czech) in order.
inline void expectFooters(const PdfFile& pdf, int total, const std::string& word = "strana") {
  ASSERT_EQ(pdf.pages(), total);
  for (int p = 1; p <= total; ++p) {
    std::string want = word + " " + std::to_string(p) + " / " + std::to_string(total);
    EXPECT_NE(pdf.textIn(p, 100, 286, 110, 6).find(want), std::string::npos)
        << "page " << p << " footer: " << pdf.textIn(p, 100, 286, 110, 6);
  }
}

}  // namespace tallox::test
