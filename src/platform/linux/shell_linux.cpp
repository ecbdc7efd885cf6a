#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "platform/fileio.h"
#include "platform/linux/desktop_linux.h"
#include "platform/process.h"
#include "platform/shell.h"

extern char** environ;

namespace tallox::platform {

namespace {

// A value for the Exec key of a desktop entry: the path in double quotes with
// the quoting rules of the desktop entry format ('"', '`', '$' and '\' are
// escaped inside quotes, and every backslash is escaped once more for the
// string value; '%' becomes "%%").
std::string execQuote(const std::string& path) {
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      q += "\\\\";
      q += c;
    } else if (c == '\\') {
      q += "\\\\\\\\";
    } else if (c == '%') {
      q += "%%";
    } else {
      q += c;
    }
  }
  return q + "\"";
}

std::string execValue(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = trimSpace(text.substr(pos, end - pos));
    if (startsWith(line, "Exec=")) return line.substr(5);
    pos = end + 1;
  }
  return "";
}

bool hidden(const std::string& text) {
  return text.find("\nHidden=true") != std::string::npos ||
         text.find("\nX-GNOME-Autostart-enabled=false") != std::string::npos;
}

}  // namespace

Error openWithShell(const std::string& target) {
  Error refused(format(T("nelze otevřít %s"), target));
  // an argument that starts with '-' would be read as an option
  if (target.empty() || target[0] == '-') return refused;
  // with the desktop shell running, its default handlers (GIO) open the target
  bool handled = false;
  bool opened = openWithDesktop(target, handled);
  if (handled) return opened ? Error{} : refused;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string prog = "xdg-open";
  std::vector<char*> argv = {prog.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return refused;
  // xdg-open usually hands over and ends at once; its status tells whether a
  // handler was found. One that keeps running has opened the target.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? Error{} : refused;
    if (r < 0) return refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::thread([pid] {
    int st = 0;
    ::waitpid(pid, &st, 0);
  }).detach();
  return {};
}

std::string autostartPath() {
  std::string cfg = userConfigHome();
  if (cfg.empty()) cfg = tempDir();
  return cfg + "/autostart/tallox.desktop";
}

AutostartState autostartState() {
  AutostartState s;
  auto text = readFileBytes(autostartPath());
  if (!text) return s;
  std::string exec = execValue(*text);
  if (trimSpace(exec).empty() || hidden("\n" + *text)) return s;
  s.on = true;
  std::string exe = programPath();
  s.current = !exe.empty() && exec.find(execQuote(exe)) != std::string::npos;
  return s;
}

Error setAutostart(bool on) {
  std::string path = autostartPath();
  if (!on) return removeFile(path);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return Error(format("mkdir %s: %s", path, ec.message()));
  std::string exe = programPath();
  if (exe.empty()) return Error("the program's own path cannot be found");
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tallox\n"
      "Comment=Work-time tracker\n"
      "Exec=" +
      execQuote(exe) +
      " --tray\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  std::string tmp = path + ".tmp";
  // whatever a killed run left (or a link planted there) goes; the new file
  // is created exclusively, never through a link
  (void)removeFile(tmp);
  auto made = writeNewFile(tmp, entry);
  if (!made) return made.error();
  if (!*made) return Error(format("open %s: file exists", tmp));
  if (Error e = renameReplace(tmp, path)) {
    removeFile(tmp);
    return e;
  }
  return {};
}

}  // namespace tallox::platform
