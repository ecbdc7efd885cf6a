#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/i18n.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox::platform {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Puts a stand-in for the desktop's opener first on PATH: it records each
// argument on a line of its own and ends with the given status.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (tmp.str() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
  void opener(int status) {
    writeFile(tmp / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                    (tmp / "args").string() + "'; done\nexit " +
                                    std::to_string(status) + "\n");
    chmod((tmp / "xdg-open").c_str(), 0755);
  }

  TempDir tmp;
  std::string oldPath;
};

TEST_F(OpenerTest, HandsTheTargetOverAsOneArgument) {
  opener(0);
  // a shell would run the command substitution and split the words
  std::string target = "https://example.org/a b?q=$(touch " + (tmp / "pwned").string() + ");x";
  EXPECT_FALSE(openWithShell(target));
  EXPECT_EQ(readFile(tmp / "args"), target + "\n");
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST_F(OpenerTest, FailuresNameTheTarget) {
  opener(3);
  Error e = openWithShell("mailto:jana@example.org");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "nelze otevřít mailto:jana@example.org");
  // an option-like or empty target is never handed over
  fs::remove(tmp / "args");
  for (const char* target : {"--help", ""}) {
    e = openWithShell(target);
    ASSERT_TRUE(e) << "[" << target << "]";
    EXPECT_EQ(e.message(), std::string("nelze otevřít ") + target);
  }
  EXPECT_FALSE(fs::exists(tmp / "args")) << "the opener was called: " << readFile(tmp / "args");
  setenv("PATH", tmp.str().c_str(), 1);
  fs::remove(tmp / "xdg-open");
  EXPECT_TRUE(openWithShell("/tmp"));  // no opener at all
}

TEST(Autostart, EntryStartsThisProgramInTheTray) {
  TempDir tmp;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", tmp.str().c_str(), 1);

  EXPECT_FALSE(autostartState().on);
  ASSERT_FALSE(setAutostart(true));
  std::string entry = readFile(tmp / "autostart" / "tallox.desktop");
  EXPECT_NE(entry.find("Exec=\"" + programPath() + "\" --tray\n"), std::string::npos) << entry;
  AutostartState s = autostartState();
  EXPECT_TRUE(s.on);
  EXPECT_TRUE(s.current);

  // an entry of the program in another folder is on but not current
  writeFile(tmp / "autostart" / "tallox.desktop",
            "[Desktop Entry]\nType=Application\nExec=\"/opt/old/tallox\" --tray\n");
  s = autostartState();
  EXPECT_TRUE(s.on);
  EXPECT_FALSE(s.current);
  // a blank command or a hidden entry is off
  writeFile(tmp / "autostart" / "tallox.desktop", "[Desktop Entry]\nExec=  \n");
  EXPECT_FALSE(autostartState().on);
  writeFile(tmp / "autostart" / "tallox.desktop", "[Desktop Entry]\nExec=/x\nHidden=true\n");
  EXPECT_FALSE(autostartState().on);

  ASSERT_FALSE(setAutostart(false));
  EXPECT_FALSE(fs::exists(tmp / "autostart" / "tallox.desktop"));
  EXPECT_FALSE(setAutostart(false)) << "removing a missing entry is no error";

  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tallox::platform
