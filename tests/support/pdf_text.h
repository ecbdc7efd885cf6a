#pragma once
// Reading PDFs back with poppler (pdftotext, pdfinfo, pdffonts, pdftoppm):
// the text of a page or of a part of it, the document information, the
// fonts, and pictures of pages for a person to look at.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
