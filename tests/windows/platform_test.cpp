// The Windows platform layer under Wine: DPAPI secrets, files held open by
// another program, non-ASCII folders, file identities, file locks, loopback
// sockets, the Run value, the single-instance mutex and the event log's query
// interface.
#include <gtest/gtest.h>
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "core/i18n.h"
#include "import/eventlog.h"
#include "platform/eventlog.h"
#include "platform/fileio.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "platform/shell.h"
#include "platform/udp.h"
#include "store/filecache.h"
#include "store/files.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// A folder under the temporary folder whose name is a Czech user's name.
struct CzechFolder {
  fs::path path;
  CzechFolder() {
    path = fs::temp_directory_path() / fs::path(u8"Jiří Šťastný");
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path);
  }
  ~CzechFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // the folder's name in the program's own form, UTF-8
  std::string text() const {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  }
};

// Another program holding a file open for reading without letting anybody
// delete or replace it, as a sync client does while it uploads the file.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path) {
    h_ = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~HeldOpen() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// --- secrets -------------------------------------------------------------------

TEST(Secrets, DpapiRoundTripInItsOwnForm) {
  for (const std::string text : {"heslo", "", "Jiří Šťastný\n[Interface]\nPrivateKey = x"}) {
    auto sealed = platform::protect("", text);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->rfind("dpapi:", 0), 0u) << *sealed;
    auto back = platform::unprotect("", *sealed);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, text);
  }
}

TEST(Secrets, RefusesAlteredAndForeignForms) {
  setLang("cs");
  auto sealed = platform::protect("", "heslo");
  ASSERT_TRUE(sealed);
  // the blob ends with its MAC: a changed byte there (clear of the padding)
  std::string altered = *sealed;
  size_t at = altered.find_last_not_of('=') - 2;
  altered[at] = altered[at] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    std::string error;  // empty: any error
  };
  const Case cases[] = {
      {altered, ""},
      // the form of the Linux build and texts of no form at all
      {"sealed:c2VhbGVkIG9uIExpbnV4IHdpdGggYW5vdGhlciBrZXk=", "neznámý formát"},
      {"abc", "neznámý formát"},
      {"dpapi:***", "illegal base64 data"},
  };
  for (const Case& c : cases) {
    auto r = platform::unprotect("", c.text);
    ASSERT_FALSE(r) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

// A local.json written on Linux keeps its settings on Windows, but its sealed
// password and WireGuard configuration read as empty; saved again they take
// the Windows form and read back.
TEST(Secrets, LinuxSealedConfigurationReadsEmpty) {
  test::TempDir tmp;
  fs::path local = tmp.path() / "local";
  test::writeFile(local / "local.json", R"({
 "pc": {"lang": "cs", "mode": "office", "lastProject": ""},
 "ha": {"enabled": true, "host": "192.168.1.5", "port": 1884, "user": "tallox"},
 "passEnc": "sealed:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
 "wgEnc": "sealed:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
})");
  auto st = newStore((tmp.path() / "data").string(), local.string());
  ASSERT_TRUE(st) << st.error().message();
  HAConfig cfg = (*st)->GetHAConfig();
  EXPECT_EQ(cfg.Host, "192.168.1.5");
  EXPECT_EQ(cfg.Port, 1884);
  EXPECT_EQ(cfg.Password, "");
  EXPECT_EQ(cfg.WGConf, "");

  cfg.Password = "tajné";
  cfg.WGConf = "[Interface]\nAddress = 10.0.0.2/32";
  ASSERT_FALSE((*st)->SaveHAConfig(cfg, false, false));
  std::string file = test::readFile(local / "local.json");
  EXPECT_NE(file.find("\"passEnc\": \"dpapi:"), std::string::npos) << file;
  EXPECT_EQ(file.find("tajné"), std::string::npos) << file;
  HAConfig again = (*st)->GetHAConfig();
  EXPECT_EQ(again.Password, "tajné");
  EXPECT_EQ(again.WGConf, "[Interface]\nAddress = 10.0.0.2/32");
}

// --- files -----------------------------------------------------------------------

// A month file that a sync client holds open is replaced once it lets go: the
// write waits instead of losing the segment.
TEST(Files, HeldFileDelaysTheWriteAndLosesNothing) {
  test::TempDir tmp;
  auto st = newStore((tmp.path() / "data").string(), (tmp.path() / "local").string());
  ASSERT_TRUE(st) << st.error().message();
  const int64_t day = 1790000000;  // 2026-09-21
  ASSERT_FALSE((*st)->AddSegs((*st)->pc(), {{day, day + 3600, "live", ""}}));
  auto dir = (*st)->pcDir((*st)->pc());
  ASSERT_TRUE(dir);
  std::string month = *dir + "\\segs-2026-09.json";
  ASSERT_TRUE(fs::exists(month));

  HeldOpen sync(month);
  ASSERT_TRUE(sync.held());
  std::thread letGo([&sync] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    sync.release();
  });
  Error e = (*st)->AddSegs((*st)->pc(), {{day + 7200, day + 9000, "live", ""}});
  letGo.join();
  EXPECT_FALSE(e) << e.message();
  std::string text = test::readFile(month);
  EXPECT_NE(text.find(std::to_string(day + 7200)), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(day)), std::string::npos) << text;
}

// The same with another process holding the file (hold_file.exe): the write
// waits until that process has let go, and keeps both segments.
TEST(Files, FileHeldByAnotherProcessDelaysTheWrite) {
  test::TempDir tmp;
  auto st = newStore((tmp.path() / "data").string(), (tmp.path() / "local").string());
  ASSERT_TRUE(st) << st.error().message();
  const int64_t day = 1790000000;  // 2026-09-21
  ASSERT_FALSE((*st)->AddSegs((*st)->pc(), {{day, day + 3600, "live", ""}}));
  auto dir = (*st)->pcDir((*st)->pc());
  ASSERT_TRUE(dir);
  const std::string month = *dir + "\\segs-2026-09.json";

  // the helper's Unix path as Windows names it
  std::string exe = std::string("Z:") + TALLOX_HOLD_FILE_EXE;
  for (char& c : exe) {
    if (c == '/') c = '\\';
  }
  const fs::path released = tmp.path() / "released";
  std::wstring cmd =
      L"\"" + wide(exe) + L"\" \"" + wide(month) + L"\" 1500 \"" + released.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  CloseHandle(pi.hThread);
  // held once nobody may delete or replace the file any more
  auto held = [&] {
    HANDLE h = CreateFileW(wide(month).c_str(), GENERIC_READ | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
  };
  bool isHeld = false;
  for (int i = 0; i < 200 && !isHeld; ++i) {
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    isHeld = held();
    if (!isHeld) Sleep(20);
  }
  ASSERT_TRUE(isHeld) << "hold_file.exe did not hold " << month;

  Error e = (*st)->AddSegs((*st)->pc(), {{day + 7200, day + 9000, "live", ""}});
  // the write could only finish after the holder let go
  EXPECT_TRUE(fs::exists(released));
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(e) << e.message();
  std::string text = test::readFile(month);
  EXPECT_NE(text.find(std::to_string(day + 7200)), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(day)), std::string::npos) << text;
}

// Held for good, the write fails naming the file, and the file keeps what it
// had; no temporary file is left behind.
TEST(Files, FileHeldForGoodKeepsItsContent) {
  test::TempDir tmp;
  fs::path file = tmp.path() / "settings.json";
  test::writeFile(file, "{\"old\": 1}");
  HeldOpen sync(file.string());
  ASSERT_TRUE(sync.held());
  Error e = writeFileAtomic(file.string(), "{\"new\": 1}");
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("settings.json"), std::string::npos) << e.message();
  sync.release();
  EXPECT_EQ(test::readFile(file), "{\"old\": 1}");
  size_t n = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(tmp.path())) ++n;
  EXPECT_EQ(n, 1u);
}

// The data and local folders of a user whose name is not ASCII: the store
// writes its files there, under the real name.
TEST(Files, NonAsciiFolders) {
  CzechFolder user;
  std::string data = user.text() + "\\Tallox_data";
  std::string local = user.text() + "\\AppData\\Local\\Tallox";
  auto st = newStore(data, local);
  ASSERT_TRUE(st) << st.error().message();
  const int64_t day = 1790000000;
  ASSERT_FALSE((*st)->AddSegs((*st)->pc(), {{day, day + 3600, "live", ""}}));
  (*st)->SetLastScope("all");
  // found through the wide names of Windows
  fs::path wdata = user.path / "Tallox_data";
  EXPECT_TRUE(fs::exists(wdata / "pcs" / (*st)->pc() / "segs-2026-09.json"));
  EXPECT_TRUE(fs::exists(user.path / "AppData" / "Local" / "Tallox" / "local.json"));
  auto segs = (*st)->SegmentsScope("this", day - 86400, day + 86400);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].S, day);
}

TEST(Files, LocksExcludeEachOtherUntilReleased) {
  test::TempDir tmp;
  std::string path = (tmp.path() / ".tallox-lock").string();
  auto first = platform::lockFile(path, 100);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->held());
  auto second = platform::lockFile(path, 50);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("still held"), std::string::npos);
  *first = platform::FileLock();
  auto third = platform::lockFile(path, 50);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_TRUE(third->held());
  // a folder that does not exist has nothing to guard
  auto none = platform::lockFile((tmp.path() / "missing" / "x").string(), 50);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->held());
}

TEST(Files, NewFileIsNeverOpenedTwice) {
  test::TempDir tmp;
  std::string path = (tmp.path() / "a.json").string();
  auto made = platform::writeNewFile(path, "one");
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  auto again = platform::writeNewFile(path, "two");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(test::readFile(path), "one");
  EXPECT_FALSE(platform::removeFile(path));
  EXPECT_FALSE(platform::removeFile(path));  // gone already: no error
}

// --- file identities -----------------------------------------------------------------

// What a reader compares to know a file unchanged: another version by a rename
// has another file index; an in-place rewrite that keeps the size and the
// write time still moves the change time.
TEST(FileIds, RenameAndInPlaceRewrite) {
  test::TempDir tmp;
  const fs::path f = tmp.path() / "segs-2026-09.json";
  test::writeFile(f, "one");
  const auto first = platform::fileId(f.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 3);
  EXPECT_EQ(platform::fileId(f.string()), first) << "the same file, asked again";

  test::rewriteInPlaceElsewhere(f, "two");
  const auto rewritten = platform::fileId(f.string());
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->dev, first->dev);
  EXPECT_EQ(rewritten->ino, first->ino);
  EXPECT_EQ(rewritten->size, first->size);
  EXPECT_EQ(rewritten->mtimeNs, first->mtimeNs);
  EXPECT_NE(rewritten->ctimeNs, first->ctimeNs);

  test::writeFile(tmp.path() / "new", "three");
  ASSERT_FALSE(platform::renameReplace((tmp.path() / "new").string(), f.string()));
  const auto renamed = platform::fileId(f.string());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->dev, first->dev);
  EXPECT_NE(renamed->ino, first->ino);
  EXPECT_EQ(renamed->size, 5);
}

// The identity of one file is the same by its path, by its name in the open
// folder and from the handle it was read through.
TEST(FileIds, PathFolderAndReadAgree) {
  test::TempDir tmp;
  test::writeFile(tmp.path() / "a.json", "{\"a\": 1}");
  fs::create_directory(tmp.path() / "sub");
  const auto byPath = platform::fileId((tmp.path() / "a.json").string());
  ASSERT_TRUE(byPath);
  platform::Folder folder = platform::Folder::open(tmp.str());
  EXPECT_EQ(folder.idOf("a.json"), byPath);
  platform::FileId read;
  auto bytes = platform::readFileWithId((tmp.path() / "a.json").string(), read);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "{\"a\": 1}");
  EXPECT_EQ(read, *byPath);
  // folders have identities too, in the folder and by path
  EXPECT_EQ(folder.idOf("sub"), platform::fileId((tmp.path() / "sub").string()));
  EXPECT_TRUE(platform::fileId(tmp.str()));

  // moved, the folder stays open in its new owner
  platform::Folder moved = std::move(folder);
  EXPECT_FALSE(folder.idOf("a.json"));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.idOf("a.json"), byPath);
  platform::Folder assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.idOf("a.json"), byPath);
}

TEST(FileIds, MissingThingsHaveNoIdentity) {
  test::TempDir tmp;
  test::writeFile(tmp.path() / "file", "x");
  const std::string missing = (tmp.path() / "missing").string();
  EXPECT_FALSE(platform::fileId(missing));
  EXPECT_FALSE(platform::fileId((tmp.path() / "missing" / "a.json").string()));
  const struct {
    const char* what;
    std::string folder;
    std::string name;
  } cases[] = {
      {"a missing entry", tmp.str(), "nothing.json"},
      {"an empty name", tmp.str(), ""},
      {"a missing folder", missing, "a.json"},
      {"a file taken for a folder", (tmp.path() / "file").string(), "a.json"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::Folder::open(c.folder).idOf(c.name)) << c.what;
  }
  EXPECT_FALSE(platform::Folder().idOf("file"));
  platform::FileId id;
  auto bytes = platform::readFileWithId(missing, id);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().message().find("missing"), std::string::npos) << bytes.error().message();
}

// File times and the wall clock count from the same epoch in the same unit:
// a file written now carries a time of now.
TEST(FileIds, FileTimesAndTheWallClockAgree) {
  test::TempDir tmp;
  const int64_t before = platform::wallClockNanos();
  test::writeFile(tmp.path() / "a", "a");
  const auto id = platform::fileId((tmp.path() / "a").string());
  const int64_t after = platform::wallClockNanos();
  ASSERT_TRUE(id);
  const int64_t second = 1'000'000'000;
  // file systems round their times: a second of room either way
  EXPECT_GE(id->mtimeNs, before - second);
  EXPECT_LE(id->mtimeNs, after + second);
  EXPECT_GE(id->ctimeNs, before - second);
  EXPECT_LE(id->ctimeNs, after + second);
  EXPECT_NEAR(static_cast<double>(before) / second, static_cast<double>(std::time(nullptr)), 2.0);
}

// A user folder whose name is not ASCII: identities, reads and the listing of
// the readers' cache in UTF-8.
TEST(FileIds, NonAsciiFolder) {
  CzechFolder user;
  const std::string name = "měsíc-září.json";
  test::writeFile(user.path / fs::path(u8"měsíc-září.json"), "data");
  fs::create_directory(user.path / fs::path(u8"počítač"));
  const std::string file = user.text() + "\\" + name;
  const auto byPath = platform::fileId(file);
  ASSERT_TRUE(byPath) << file;
  EXPECT_EQ(platform::Folder::open(user.text()).idOf(name), byPath);
  platform::FileId read;
  auto bytes = platform::readFileWithId(file, read);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "data");
  EXPECT_EQ(read, *byPath);

  FileCache cache;
  const auto entries = cache.list(user.text());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, name);
  EXPECT_FALSE((*entries)[0].folder);
  EXPECT_EQ((*entries)[1].name, "počítač");
  EXPECT_TRUE((*entries)[1].folder);
}

// --- sockets ---------------------------------------------------------------------

TEST(Net, LoopbackConnectionWithDeadlines) {
  auto l = platform::listenLoopback(0);
  ASSERT_TRUE(l) << l.error().message();
  ASSERT_GT(l->port, 0);
  // the port is this listener's alone
  auto twice = platform::listenLoopback(l->port);
  EXPECT_FALSE(twice);

  std::atomic<bool> served{false};
  std::thread server([&] {
    SOCKET ls = static_cast<SOCKET>(static_cast<unsigned>(l->fd));
    SOCKET c = INVALID_SOCKET;
    for (int i = 0; i < 500 && c == INVALID_SOCKET; ++i) {
      c = accept(ls, nullptr, nullptr);
      if (c == INVALID_SOCKET) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c == INVALID_SOCKET) return;
    u_long blocking = 0;
    ioctlsocket(c, FIONBIO, &blocking);
    char buf[5] = {};
    int got = recv(c, buf, 4, MSG_WAITALL);
    if (got == 4) send(c, "pong", 4, 0);
    served = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    closesocket(c);
  });
  auto conn = platform::dialTCP("127.0.0.1:" + std::to_string(l->port), std::chrono::seconds(5));
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_FALSE((*conn)->Write("ping"));
  char buf[8] = {};
  auto n = (*conn)->Read(buf, 4);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "pong");
  // nothing more comes before the deadline
  (*conn)->SetReadDeadline(platform::Clock::now() + std::chrono::milliseconds(200));
  auto late = (*conn)->Read(buf, 4);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), platform::kTimeoutText);
  // a Close from another thread ends a read that waits without a deadline
  (*conn)->SetReadDeadline(std::nullopt);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (*conn)->Close();
  });
  auto closed = (*conn)->Read(buf, 4);
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), platform::kClosedText);
  server.join();
  EXPECT_TRUE(served);
  platform::closeSocket(l->fd);
}

TEST(Net, RefusedDialAndAddresses) {
  auto l = platform::listenLoopback(0);
  ASSERT_TRUE(l);
  int port = l->port;
  platform::closeSocket(l->fd);  // nobody listens there any more
  auto conn = platform::dialTCP("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");

  auto ip = platform::parseIP("::ffff:192.168.1.7");
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->v4);
  EXPECT_EQ(ip->String(), "192.168.1.7");
  EXPECT_FALSE(platform::parseIP("router.home"));
  auto local = platform::localAddrTowards(*platform::parseIP("127.0.0.1"));
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->String(), "127.0.0.1");
  auto v6 = platform::parseIP("fd00::5");
  ASSERT_TRUE(v6);
  EXPECT_FALSE(platform::neighbourMAC(*v6, std::chrono::milliseconds(10)));
}

// The tunnel's transport: datagrams both ways between two sockets on
// loopback, a cut long datagram, the deadline, a Close from another thread,
// a send to a port nobody listens on that does not break the next receive,
// and the address texts.
TEST(Net, UdpDatagramsBothWays) {
  const auto lo = *platform::parseIP("127.0.0.1");
  auto a = platform::openUDP(lo);
  auto b = platform::openUDP(lo);
  ASSERT_TRUE(a && b);
  ASSERT_GT((*a)->LocalPort(), 0);
  ASSERT_NE((*a)->LocalPort(), (*b)->LocalPort());
  const platform::UDPAddr toB{lo, (*b)->LocalPort()};
  const platform::UDPAddr toA{lo, (*a)->LocalPort()};
  auto soon = [] { return platform::Clock::now() + std::chrono::seconds(5); };

  // a port without a listener answers with an ICMP error: the socket goes on
  auto gone = platform::openUDP(lo);
  ASSERT_TRUE(gone);
  const platform::UDPAddr nobody{lo, (*gone)->LocalPort()};
  gone->reset();
  EXPECT_FALSE((*a)->Send(nobody, "lost"));

  ASSERT_FALSE((*a)->Send(toB, "handshake"));
  char buf[16];
  platform::UDPAddr from;
  auto n = (*b)->Receive(buf, sizeof buf, from, soon());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "handshake");
  EXPECT_EQ(from, toA);
  ASSERT_FALSE((*b)->Send(from, "response"));
  n = (*a)->Receive(buf, sizeof buf, from, soon());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "response");
  EXPECT_EQ(from, toB);

  // longer than the buffer: its first bytes
  ASSERT_FALSE((*a)->Send(toB, std::string(40, 'x') + "tail"));
  n = (*b)->Receive(buf, 8, from, soon());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), std::string(8, 'x'));

  auto late =
      (*b)->Receive(buf, sizeof buf, from, platform::Clock::now() + std::chrono::milliseconds(150));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), platform::kTimeoutText);

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (*b)->Close();
  });
  auto closed = (*b)->Receive(buf, sizeof buf, from, std::nullopt);
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), platform::kClosedText);
  EXPECT_EQ((*b)->Send(toA, "after").message(), platform::kClosedText);

  struct Case {
    std::string address, text, error;
  };
  const Case cases[] = {
      {"127.0.0.1:51820", "127.0.0.1:51820", ""},
      {"[fd00::1]:51820", "[fd00::1]:51820", ""},
      {"localhost:7", "127.0.0.1:7", ""},
      {"127.0.0.1", "", "missing port in address"},
      {"127.0.0.1:99999", "", "invalid port \"99999\""},
  };
  for (const Case& c : cases) {
    auto r = platform::resolveUDP(c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.address << ": " << r.error().message();
      EXPECT_EQ(r->String(), c.text);
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// --- process and shell ---------------------------------------------------------------

TEST(Process, FoldersOfTheProgram) {
  std::string exe = platform::programPath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::exists(fs::path(std::u8string(exe.begin(), exe.end())))) << exe;
  CzechFolder user;
  std::string appData = user.text() + "\\AppData\\Local";
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", wide(appData).c_str()), 0);
  ASSERT_EQ(_wputenv_s(L"TALLOX_LOCAL", L""), 0);
  EXPECT_EQ(localDir(), appData + "\\Tallox");
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L""), 0);
  EXPECT_EQ(localDir(), platform::tempDir() + "\\Tallox");
  ASSERT_EQ(_wputenv_s(L"TALLOX_DATA", L""), 0);
  std::u8string dir = fs::path(std::u8string(exe.begin(), exe.end())).parent_path().u8string();
  EXPECT_EQ(dataDir(), std::string(dir.begin(), dir.end()) + "\\Tallox_data");
}

TEST(Process, SecondInstanceEndsAtOnce) {
  auto first = platform::acquireSingleInstance(false);
  ASSERT_TRUE(first);
  EXPECT_FALSE(platform::acquireSingleInstance(false));
  EXPECT_FALSE(platform::acquireSingleInstance(true));
}

TEST(Shell, RunValueStartsThisProgramHidden) {
  ASSERT_FALSE(platform::setAutostart(false));
  EXPECT_FALSE(platform::autostartState().on);
  ASSERT_FALSE(platform::setAutostart(true));
  platform::AutostartState s = platform::autostartState();
  EXPECT_TRUE(s.on);
  EXPECT_TRUE(s.current);

  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                          0, KEY_READ | KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  wchar_t value[1024] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  ASSERT_EQ(
      RegQueryValueExW(key, L"Tallox", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(value), L"\"" + wide(platform::programPath()) + L"\" --tray");
  // the program moved elsewhere: the entry is there, but not for this program
  const wchar_t moved[] = L"\"C:\\Old place\\tallox.exe\" --tray";
  RegSetValueExW(key, L"Tallox", 0, REG_SZ, reinterpret_cast<const BYTE*>(moved), sizeof moved);
  RegCloseKey(key);
  s = platform::autostartState();
  EXPECT_TRUE(s.on);
  EXPECT_FALSE(s.current);

  ASSERT_FALSE(platform::setAutostart(false));
  EXPECT_FALSE(platform::autostartState().on);
  EXPECT_FALSE(platform::setAutostart(false));  // a missing entry is no error
}

// --- event log -----------------------------------------------------------------------

// Wine keeps no event log: the query interface answers, and the reader passes
// its refusal on as the error of the scan, while the look-ups see no event.
TEST(EventLog, QueryInterfaceOfTheSystem) {
  EXPECT_EQ(platform::systemLog(), platform::SystemLog::WindowsEventLog);
  platform::EvtApi& api = platform::systemEvtApi();
  auto q = api.query("System", "*", 0x1001);
  if (q) {
    // a system with an event log: the first batch is read and closed
    auto batch = api.next(*q, 4, 5000);
    ASSERT_TRUE(batch) << batch.error().message();
    for (auto h : *batch) api.close(h);
    api.close(*q);
    GTEST_SKIP() << "this system keeps an event log; the refusal is not shown";
  }
  EXPECT_EQ(q.error().message().rfind("EvtQuery: ", 0), 0u) << q.error().message();
  WindowsEventLog log(api);
  PowerEvents got = log.readPowerEvents(EvtTime{1700000000, 0});
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.message().rfind("EvtQuery: ", 0), 0u) << got.error.message();
  EXPECT_TRUE(got.events.empty());
  EXPECT_TRUE(log.oldestEvent().isZero());
  EXPECT_EQ(log.lastEventBetween(1700000000, 1700086400), 0);
}

}  // namespace
}  // namespace tallox
