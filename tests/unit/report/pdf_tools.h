#pragma once
// Reading written PDFs back with poppler (pdftotext, pdfinfo, pdffonts,
// pdftoppm) and a store on a temporary data folder for the report tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "report/pdf.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace tallox::test {

// Runs a program with arguments (no shell) and returns its standard output;
// nullopt when it cannot be started or does not end with status 0.
inline std::optional<std::string> runTool(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(fds[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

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

// A written report on disk.
struct PdfFile {
  std::filesystem::path path;

  // pdftotext -layout of one page (1-based) or of all pages (0; pages end
  // with a form feed).
  std::string text(int page = 0) const {
    std::vector<std::string> args = {"pdftotext", "-layout", "-enc", "UTF-8"};
    if (page > 0) {
      args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    }
    args.insert(args.end(), {path.string(), "-"});
    return runTool(args).value_or("<pdftotext failed>");
  }
  // The text inside a rectangle of one page, in millimetres.
  std::string textIn(int page, double x, double y, double w, double h) const {
    auto pt = [](double mm) { return std::to_string(static_cast<int>(mm * 72 / 25.4)); };
    return runTool({"pdftotext", "-layout", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                    std::to_string(page), "-x", pt(x), "-y", pt(y), "-W", pt(w), "-H", pt(h),
                    path.string(), "-"})
        .value_or("<pdftotext failed>");
  }
  // Top edge (mm from the page top) of the first word that equals `word`
  // on a page; -1 when there is none.
  double wordTop(int page, const std::string& word) const {
    std::string out = runTool({"pdftotext", "-bbox", "-enc", "UTF-8", "-f", std::to_string(page),
                               "-l", std::to_string(page), path.string(), "-"})
                          .value_or("");
    std::string tail = ">" + word + "</word>";
    size_t at = out.find(tail);
    if (at == std::string::npos) return -1;
    size_t y = out.rfind("yMin=\"", at);
    if (y == std::string::npos) return -1;
    return std::atof(out.c_str() + y + 6) * 25.4 / 72;
  }
  // One word of a page with its box in millimetres from the top-left corner.
  struct Word {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  };
  // Every word of a page as pdftotext -bbox finds it.
  std::vector<Word> words(int page) const {
    std::string out = runTool({"pdftotext", "-bbox", "-enc", "UTF-8", "-f", std::to_string(page),
                               "-l", std::to_string(page), path.string(), "-"})
                          .value_or("");
    std::vector<Word> ws;
    auto attr = [](const std::string& tag, const char* name) {
      size_t at = tag.find(std::string(name) + "=\"");
      return at == std::string::npos ? 0.0 : std::atof(tag.c_str() + at + std::strlen(name) + 2);
    };
    for (size_t at = out.find("<word "); at != std::string::npos; at = out.find("<word ", at + 1)) {
      size_t close = out.find('>', at);
      size_t end = out.find("</word>", close);
      if (close == std::string::npos || end == std::string::npos) break;
      std::string tag = out.substr(at, close - at);
      Word w;
      w.text = out.substr(close + 1, end - close - 1);
      for (auto [from, to] : {std::pair<const char*, const char*>{"&amp;", "&"},
                              {"&lt;", "<"},
                              {"&gt;", ">"},
                              {"&quot;", "\""},
                              {"&apos;", "'"}}) {
        for (size_t p = w.text.find(from); p != std::string::npos; p = w.text.find(from, p + 1)) {
          w.text.replace(p, std::strlen(from), to);
        }
      }
      constexpr double mm = 25.4 / 72;
      w.xMin = attr(tag, "xMin") * mm;
      w.yMin = attr(tag, "yMin") * mm;
      w.xMax = attr(tag, "xMax") * mm;
      w.yMax = attr(tag, "yMax") * mm;
      ws.push_back(std::move(w));
    }
    return ws;
  }
  std::string info() const { return runTool({"pdfinfo", path.string()}).value_or(""); }
  std::string fonts() const { return runTool({"pdffonts", path.string()}).value_or(""); }
  int pages() const {
    std::string i = info();
    size_t at = i.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(i.c_str() + at + 6);
  }
  // Renders one page as PNG at 60 dpi to dir/name.png for a person to look at.
  bool png(int page, const std::filesystem::path& dir, const std::string& name) const {
    return runTool({"pdftoppm", "-png", "-r", "60", "-singlefile", "-f", std::to_string(page), "-l",
                    std::to_string(page), path.string(), (dir / name).string()})
        .has_value();
  }
};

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

// Whether the poppler tools are installed (scripts/install-deps test).
inline bool havePoppler() {
  static const bool ok = runTool({"pdftotext", "-v"}).has_value();
  return ok;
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

// The text's lines that are not blank.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    if (l.find_first_not_of(" \f") != std::string::npos) out.push_back(l);
    start = end + 1;
  }
  return out;
}

inline bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The first line that contains every part, or "".
inline std::string lineWith(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& l : lines(text)) {
    bool all = true;
    for (const std::string& p : parts) all = all && has(l, p);
    if (all) return l;
  }
  return "";
}

// The first line containing `what`, and the next non-blank one.
inline std::pair<std::string, std::string> lineAndNext(const std::string& text,
                                                       const std::string& what) {
  auto ls = lines(text);
  for (size_t i = 0; i < ls.size(); ++i) {
    if (has(ls[i], what)) return {ls[i], i + 1 < ls.size() ? ls[i + 1] : ""};
  }
  return {"<no line with " + what + ">", ""};
}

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
