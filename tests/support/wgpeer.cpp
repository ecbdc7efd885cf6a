/*
 * Builds the WireGuard test peer once per process and runs it as a child speaking a line protocol
 * over its stdin and stdout. wgPeerBinary runs the build script under std::call_once and keeps
 * either the path or the reason. start turns Options into flags, forks, and waits for a "ready
 * port=N" line; state and lastHandshakeNanos send "get" and read the reply through readLine's
 * buffer. stop ends the child by closing its input, and start may then be called again.
 */
#include "support/wgpeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "wg/crypto.h"

namespace tallox::test {

std::string wgPeerBinary(std::string* why) {
  static std::once_flag once;
  static std::string path, problem;
  // Runs once per test process, however many peers start; a failed build is not retried, and every
  // later caller gets the same reason.
  std::call_once(once, [] {
    const std::string script = std::string(TALLOX_SOURCE_DIR) + "/tests/wg/peer/build.sh";
    FILE* p = ::popen((script + " 2>&1").c_str(), "r");
    if (!p) {
      problem = "cannot run " + script;
      return;
    }
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const size_t nl = out.rfind('\n');
    // The script's last non-empty output line must name an executable; any earlier lines are only
    // its own output.
    const std::string last = nl == std::string::npos ? out : out.substr(nl + 1);
    if (status != 0 || ::access(last.c_str(), X_OK) != 0) {
      problem =
          "the WireGuard test peer does not build (scripts/install-deps test installs "
          "what it needs): " +
          out;
      return;
    }
    path = last;
  });
  if (why) *why = problem;
  return path;
}

WgPeer::WgPeer(Options opt) : opt_(std::move(opt)) {
  start();
}

WgPeer::~WgPeer() {
  stop();
}

bool WgPeer::start() {
  std::string why;
  const std::string bin = wgPeerBinary(&why);
  if (bin.empty()) {
    problem_ = why;
    return false;
  }
  std::vector<std::string> args = {bin,
                                   "-listen",
                                   "127.0.0.1:" + std::to_string(opt_.port),
                                   "-private",
                                   opt_.privHex,
                                   "-peer",
                                   opt_.peerPubHex,
                                   "-allowed",
                                   opt_.allowed,
                                   "-addr",
                                   opt_.addr};
  if (!opt_.pskHex.empty()) args.insert(args.end(), {"-psk", opt_.pskHex});
  std::string fw;
  for (const auto& f : opt_.forwards) fw += (fw.empty() ? "" : ",") + f;
  if (!fw.empty()) args.insert(args.end(), {"-forward", fw});
  if (!opt_.dns.empty()) args.insert(args.end(), {"-dns", opt_.dns});
  if (!opt_.record.empty()) args.insert(args.end(), {"-record", opt_.record});
  args.insert(args.end(), opt_.extra.begin(), opt_.extra.end());

  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd program; dup2 gives the new stdin and stdout
  // no such flag, so only those survive execv.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    problem_ = "pipe failed";
    return false;
  }
  // The child appends its stderr here, so that a failed start can quote it in problem_.
  const std::string errPath = (dir_ / "peer-stderr.txt").string();
  std::vector<char*> argv;
  // argv is built before fork, so the child only duplicates descriptors, opens the file and execs;
  // the pointers stay valid because args lives past the fork.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent keeps only the write end of the child's stdin, so closing in_ in stop gives the
  // child end of input.
  in_ = toChild[1];
  out_ = fromChild[0];
  // start may run again after stop; leftover bytes from the old process must not be read as the
  // new ready line.
  buffered_.clear();
  std::string line;
  if (!readLine(line, 20000) || line.rfind("ready port=", 0) != 0) {
    problem_ = "the WireGuard test peer did not start: " + readFile(errPath);
    stop();
    return false;
  }
  // "ready port=" is 11 characters; storing the port replaces an Options port of 0, so a restart
  // listens on the same port.
  opt_.port = std::stoi(line.substr(11));
  problem_.clear();
  return true;
}

void WgPeer::stop() {
  // Without a child there is nothing to do, so stop after stop (as in the destructor) is harmless.
  if (pid_ <= 0) return;
  // the end of its input ends it; a peer that does not go is killed
  ::close(in_);
  in_ = -1;
  int status = 0;
  bool gone = false;
  // Up to 100 checks 20 ms apart, about two seconds, before the child is killed.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!gone) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  ::close(out_);
  out_ = -1;
  pid_ = -1;
}

// Returns a whole line from buffered_ when there is one, otherwise polls out_ for the time left;
// false on time-out, end of output or a read error. Bytes past the line stay buffered for the next
// call.
bool WgPeer::readLine(std::string& line, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A poll that times out or fails loops back, and the recomputed time left ends the wait.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

// The "get" reply ends with a line "."; its lines are returned joined with newlines. Without a
// child, or when the write fails, the answer is "".
std::string WgPeer::state() {
  if (pid_ <= 0) return "";
  if (::write(in_, "get\n", 4) != 4) return "";
  std::string out, line;
  while (readLine(line, 5000) && line != ".") out += line + "\n";
  return out;
}

int64_t WgPeer::lastHandshakeNanos() {
  int64_t sec = 0, nsec = 0;
  const std::string s = state();
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    std::string line = s.substr(at, nl - at);
    at = nl == std::string::npos ? s.size() : nl + 1;
    if (line.rfind("last_handshake_time_sec=", 0) == 0) sec = std::stoll(line.substr(24));
    if (line.rfind("last_handshake_time_nsec=", 0) == 0) nsec = std::stoll(line.substr(25));
  }
  // A key missing from the state leaves its part 0, so a peer that never shook hands gives 0;
  // sec=3 and nsec=500 give 3000000500.
  return sec * 1'000'000'000 + nsec;
}

}  // namespace tallox::test
