#pragma once
// Reading PDFs back with poppler (pdftotext, pdfinfo, pdffonts, pdftoppm):
// the text of a page or of a part of it, the document information, the
// fonts, and pictures of pages for a person to look at.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Whether the poppler tools are installed (scripts/install-deps test).
inline bool havePoppler() {
  static const bool ok = runTool({"pdftotext", "-v"}).has_value();
  return ok;
}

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

}  // namespace tallox::test
