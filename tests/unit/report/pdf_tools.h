#pragma once
// A store on a temporary data folder for the report tests, export requests,
// and checks of written reports read back with poppler (support/pdf_text.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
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
