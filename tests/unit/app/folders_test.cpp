/*
 * Tests three start-up helpers of the app: how localDir picks the per-PC folder from environment
 * variables, how dataDir picks the data folder, and which argument lists hasTrayFlag accepts.
 * EnvGuard sets variables for a single case and puts the earlier values back when it goes out of
 * scope, so cases do not leak into each other or into later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app.h"

namespace tallox {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first set of a name records the old value, so setting the same name twice still
    // restores the value from before the guard.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value means the variable is unset.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    // Names that were unset before the guard are unset again, not set to an empty string.
    for (auto& [k, v] : saved_) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Folders, LocalFolderChoice) {
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    const char* want;
  };
  // The cases follow the fallback order. TALLOX_LOCAL wins. An empty TALLOX_LOCAL falls to
  // XDG_CONFIG_HOME plus "Tallox". With neither, HOME plus ".config/Tallox" is used. With every
  // one empty or unset, the temporary folder is used.
  Case cases[] = {
      {"/x/local", "/cfg", "/home/u", "/x/local"},
      {"", "/cfg", "/home/u", "/cfg/Tallox"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/Tallox"},
      {nullptr, "", "", nullptr},  // temporary folder
  };
  for (const auto& c : cases) {
    EnvGuard g;
    g.set("TALLOX_LOCAL", c.local);
    g.set("XDG_CONFIG_HOME", c.xdg);
    g.set("HOME", c.home);
    // TMPDIR is fixed at "/", so the temporary-folder case expects "/Tallox".
    g.set("TMPDIR", "/");
    std::string want = c.want ? c.want : "/Tallox";
    EXPECT_EQ(localDir(), want) << (c.local ? c.local : "(unset)");
  }
}

TEST(Folders, DataFolderFromEnvironmentOrBesideProgram) {
  EnvGuard g;
  g.set("TALLOX_DATA", "/somewhere/data");
  EXPECT_EQ(dataDir(), "/somewhere/data");
  g.set("TALLOX_DATA", "");
  // the test binary's folder is writable: "Tallox_data" beside it
  std::string d = dataDir();
  EXPECT_TRUE(d.ends_with("/Tallox_data")) << d;
}

TEST(Folders, TrayFlagInAnyCaseAndPosition) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  Case cases[] = {
      {{"tallox"}, false},
      {{"tallox", "--tray"}, true},
      {{"tallox", "a", "--TRAY"}, true},
      {{"tallox", "--TrAy", "b"}, true},
      {{"--tray"}, false},  // the program name itself is no option
      {{"tallox", "-tray"}, false},
      {{"tallox", "--tray=1"}, false},
  };
  // The flag must be exactly "--tray" in any letter case, and args[0] is never taken as an option.
  for (const auto& c : cases) EXPECT_EQ(hasTrayFlag(c.args), c.want) << c.args.back();
}

}  // namespace
}  // namespace tallox
