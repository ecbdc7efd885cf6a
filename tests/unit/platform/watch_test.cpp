// The change-watch: every kind of change of a watched folder's entries is
// reported once read, whoever made it; a folder moved away ends its watch;
// folders on file systems without reliable reports are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/watch.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using platform::ChangeWatch;
using test::TempDir;
using test::writeFile;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChangeWatch::reliable(tmp.str())) GTEST_SKIP() << "the temporary folder is not local";
    watch = ChangeWatch::create();
    ASSERT_TRUE(watch);
    fs::create_directory(tmp / "w");
    folder = (tmp / "w").string();
    ASSERT_TRUE(watch->add(folder));
  }

  // The names reported since the last call (with "+" for listing changes and
  // "!" for the folder gone).
  std::set<std::string> reported() {
    std::vector<ChangeWatch::Event> events;
    EXPECT_TRUE(watch->drain(events));
    std::set<std::string> out;
    for (const auto& e : events) {
      EXPECT_EQ(e.folder, folder);
      out.insert((e.gone ? "!" : e.listing ? "+" : "") + e.name);
    }
    return out;
  }

  TempDir tmp;
  std::unique_ptr<ChangeWatch> watch;
  std::string folder;
};

TEST_F(WatchTest, ReportsEveryKindOfChangeOfAnEntry) {
  writeFile(tmp / "w" / "a.json", "one");
  writeFile(tmp / "w" / "b.json", "one");
  writeFile(tmp / "outside.json", "one");
  (void)reported();
  EXPECT_TRUE(reported().empty()) << "nothing happened since";

  struct Case {
    const char* what;
    std::function<void()> change;
    std::set<std::string> expected;
  };
  const fs::path a = tmp / "w" / "a.json";
  const std::vector<Case> cases{
      {"rewritten in place by another process, times kept",
       [&] { test::rewriteInPlaceElsewhere(a, "two"); },
       {"a.json"}},
      {"replaced by a rename, as the store writes",
       [&] {
         writeFile(tmp / "w" / "a.json.tmp", "three");
         fs::rename(tmp / "w" / "a.json.tmp", a);
       },
       {"+a.json.tmp", "+a.json"}},
      {"moved in from outside the folder",
       [&] { fs::rename(tmp / "outside.json", a); },
       {"+a.json"}},
      {"permissions changed", [&] { fs::permissions(a, fs::perms::owner_read); }, {"a.json"}},
      {"removed", [&] { fs::remove(tmp / "w" / "b.json"); }, {"+b.json"}},
      {"a folder created in it", [&] { fs::create_directory(tmp / "w" / "sub"); }, {"+sub"}},
      {"a change below a folder in it is not its own",
       [&] { writeFile(tmp / "w" / "sub" / "x", ""); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::set<std::string> got = reported();
    // a rewrite and a new file also report their writes; what counts is
    // that every name changed is there with its listing mark
    for (const std::string& name : c.expected) EXPECT_TRUE(got.count(name)) << name;
    if (c.expected.empty()) {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(WatchTest, AFolderMovedAwayEndsItsWatchAndCanBeWatchedAnew) {
  fs::rename(tmp / "w", tmp / "w-old");
  EXPECT_EQ(reported(), (std::set<std::string>{"!"}));
  // a new folder under the old name is another one: watched only when added
  fs::create_directory(tmp / "w");
  writeFile(tmp / "w" / "a.json", "new");
  EXPECT_TRUE(reported().empty());
  ASSERT_TRUE(watch->add(folder));
  writeFile(tmp / "w" / "b.json", "new");
  EXPECT_TRUE(reported().count("+b.json"));
  // and removing it by hand stops the reports
  watch->remove(folder);
  writeFile(tmp / "w" / "c.json", "new");
  EXPECT_TRUE(reported().empty());
}

TEST_F(WatchTest, RefusesWhatItCannotWatchReliably) {
  struct Case {
    std::string path;
    bool reliable;
  };
  const std::vector<Case> cases{
      {tmp.str(), true},
      {(tmp / "missing").string(), false},
      // the kernel's own view of processes: no file system of disks
      {"/proc/self", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ChangeWatch::reliable(c.path), c.reliable);
    auto other = ChangeWatch::create();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->add(c.path), c.reliable);
  }
  writeFile(tmp / "file", "");
  EXPECT_FALSE(watch->add((tmp / "file").string())) << "a file is no folder";
}

}  // namespace
}  // namespace tallox
