// The readers' cache: a parsed file is used again only while the file keeps
// its identity, whoever changed it and however; within a session of a
// watched folder, only while the folder reports no change of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/watch.h"
#include "store/filecache.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::TempDir;
using test::writeFile;

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache.setSettleTime(0); }

  // The file's content as the parser saw it, counting the parses.
  std::string read(const fs::path& p) {
    auto v = cache.getAs<std::string>(p.string(), 1, [&](const std::string& bytes, size_t& cost) {
      ++parses;
      cost = bytes.size();
      if (bytes.find("damaged") != std::string::npos) return std::shared_ptr<const void>();
      return std::static_pointer_cast<const void>(std::make_shared<const std::string>(bytes));
    });
    return v ? *v : "<none>";
  }

  TempDir tmp;
  FileCache cache;
  int parses = 0;
};

TEST_F(FileCacheTest, ParsesAgainOnlyWhenTheFileChanged) {
  const fs::path f = tmp / "a.json";
  writeFile(f, "one");
  EXPECT_EQ(read(f), "one");
  EXPECT_EQ(read(f), "one");
  EXPECT_EQ(parses, 1);

  // replaced by a rename, as every writer of the store does it
  writeFile(tmp / "a.json.new", "two");
  fs::rename(tmp / "a.json.new", f);
  EXPECT_EQ(read(f), "two");
  EXPECT_EQ(parses, 2);

  // rewritten in place by another process: same inode, size and modification
  // time; only the change time tells
  test::rewriteInPlaceElsewhere(f, "TWO");
  EXPECT_EQ(read(f), "TWO");
  EXPECT_EQ(parses, 3);
  EXPECT_EQ(read(f), "TWO");
  EXPECT_EQ(parses, 3);

  fs::remove(f);
  EXPECT_EQ(read(f), "<none>");
  writeFile(f, "three");
  EXPECT_EQ(read(f), "three");
}

TEST_F(FileCacheTest, ADamagedFileReadsAsAbsentAndIsNotParsedAgainWhileItStays) {
  const fs::path f = tmp / "a.json";
  writeFile(f, "damaged");
  EXPECT_EQ(read(f), "<none>");
  EXPECT_EQ(read(f), "<none>");
  EXPECT_EQ(parses, 1);
  writeFile(tmp / "fixed", "fixed");
  fs::rename(tmp / "fixed", f);
  EXPECT_EQ(read(f), "fixed");
}

TEST_F(FileCacheTest, AFreshVersionIsReadAgainUntilItHasSettled) {
  // with file times of coarse granularity two writes may share them: a
  // version younger than the settle time is never trusted
  cache.setSettleTime(3'600'000'000'000);
  const fs::path f = tmp / "a.json";
  writeFile(f, "one");
  EXPECT_EQ(read(f), "one");
  EXPECT_EQ(read(f), "one");
  EXPECT_EQ(parses, 2);
  test::rewriteInPlaceElsewhere(f, "two");
  EXPECT_EQ(read(f), "two");
}

TEST_F(FileCacheTest, StaysWithinItsBudget) {
  FileCache small(2000);
  small.setSettleTime(0);
  int count = 0;
  auto parse = [&](const std::string& bytes, size_t& cost) {
    ++count;
    cost = 600;
    return std::static_pointer_cast<const void>(std::make_shared<const std::string>(bytes));
  };
  for (int i = 0; i < 4; ++i) writeFile(tmp / std::to_string(i), std::to_string(i));
  for (int i = 0; i < 4; ++i) small.get((tmp / std::to_string(i)).string(), 1, parse);
  EXPECT_EQ(count, 4);
  // the last two fit; the first ones went
  small.get((tmp / "3").string(), 1, parse);
  small.get((tmp / "2").string(), 1, parse);
  EXPECT_EQ(count, 4);
  small.get((tmp / "0").string(), 1, parse);
  EXPECT_EQ(count, 5);
}

TEST_F(FileCacheTest, FolderListingsFollowTheFolder) {
  writeFile(tmp / "b", "");
  fs::create_directory(tmp / "a");
  auto names = [&] {
    std::string out;
    const auto entries = cache.list(tmp.str());
    for (const auto& e : *entries) out += e.name + (e.folder ? "/ " : " ");
    return out;
  };
  EXPECT_EQ(names(), "a/ b ");
  writeFile(tmp / "c", "");
  EXPECT_EQ(names(), "a/ b c ");
  fs::rename(tmp / "c", tmp / "0");
  EXPECT_EQ(names(), "0 a/ b ");
  EXPECT_TRUE(cache.list((tmp / "missing").string())->empty());
}

TEST_F(FileCacheTest, DerivedResultsFollowTheirKey) {
  int computed = 0;
  auto compute = [&](size_t& cost) {
    cost = 10;
    return std::static_pointer_cast<const void>(std::make_shared<const int>(++computed));
  };
  auto value = [&](const std::string& key, bool keep) {
    return *std::static_pointer_cast<const int>(cache.derived("slot", key, keep, compute));
  };
  EXPECT_EQ(value("k1", true), 1);
  EXPECT_EQ(value("k1", true), 1);
  EXPECT_EQ(value("k2", true), 2);
  EXPECT_EQ(value("k1", true), 3);   // the slot holds one key
  EXPECT_EQ(value("k1", false), 4);  // not settled: computed, not kept
  EXPECT_EQ(value("k1", true), 3);
}

// The same cache with its change-watch on the temporary folder.
class WatchedCacheTest : public FileCacheTest {
 protected:
  void SetUp() override {
    FileCacheTest::SetUp();
    if (!platform::ChangeWatch::reliable(tmp.str())) GTEST_SKIP() << "not a local file system";
    cache.watchBelow(tmp.str());
    fs::create_directory(tmp / "pc");
    writeFile(tmp / "pc" / "segs-1.json", "one");
    writeFile(tmp / "pc" / "segs-2.json", "one");
    writeFile(tmp / "pc" / "days-1.json", "one");
  }
  // Reads in a session of its own; the identity checks it cost.
  long checksOf(const std::function<void()>& reads) {
    FileCache::Session session(cache);
    long before = cache.counts().checks;
    reads();
    return cache.counts().checks - before;
  }
  std::optional<uint64_t> stampOf(const std::string& kind) {
    FileCache::Session session(cache);
    return cache.stamp((tmp / "pc").string(), kind);
  }
  fs::path f1 = tmp / "pc" / "segs-1.json";
};

TEST_F(WatchedCacheTest, AnUnchangedFileCostsNoCheckInASession) {
  EXPECT_EQ(checksOf([&] { EXPECT_EQ(read(f1), "one"); }), 1);
  EXPECT_EQ(checksOf([&] { EXPECT_EQ(read(f1), "one"); }), 0);
  EXPECT_EQ(checksOf([&] { EXPECT_EQ(read(tmp / "pc" / "missing"), "<none>"); }), 1);
  EXPECT_EQ(checksOf([&] { EXPECT_EQ(read(tmp / "pc" / "missing"), "<none>"); }), 0);
  EXPECT_EQ(parses, 1);
  // outside a session every read checks, as without the watch
  long before = cache.counts().checks;
  EXPECT_EQ(read(f1), "one");
  EXPECT_EQ(cache.counts().checks - before, 1);
}

TEST_F(WatchedCacheTest, EveryChangeShowsAtTheNextSession) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"rewritten in place, same size and times", [&] { test::rewriteInPlaceElsewhere(f1, "two"); },
       "two"},
      {"replaced by a rename",
       [&] {
         writeFile(tmp / "pc" / "new", "three");
         fs::rename(tmp / "pc" / "new", f1);
       },
       "three"},
      {"removed", [&] { fs::remove(f1); }, "<none>"},
      {"created again", [&] { writeFile(f1, "four"); }, "four"},
      {"its folder replaced by another one",
       [&] {
         fs::rename(tmp / "pc", tmp / "pc-old");
         fs::create_directory(tmp / "pc");
         writeFile(f1, "five");
       },
       "five"},
      {"a folder above it renamed and another put in its place",
       [&] {
         fs::create_directory(tmp / "up");
         fs::rename(tmp / "pc", tmp / "up" / "pc");
         EXPECT_EQ(checksOf([&] { (void)read(tmp / "up" / "pc" / "segs-1.json"); }), 1);
         fs::rename(tmp / "up", tmp / "up-old");
         fs::create_directories(tmp / "up" / "pc");
         writeFile(tmp / "up" / "pc" / "segs-1.json", "six");
         f1 = tmp / "up" / "pc" / "segs-1.json";
       },
       "six"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    checksOf([&] { (void)read(f1); });
    c.change();
    checksOf([&] { EXPECT_EQ(read(f1), c.expected); });
    // and then it is trusted again
    EXPECT_EQ(checksOf([&] { EXPECT_EQ(read(f1), c.expected); }), 0);
  }
}

TEST_F(WatchedCacheTest, OwnWritesShowWithinTheSession) {
  FileCache::Session session(cache);
  EXPECT_EQ(read(f1), "one");
  writeFile(tmp / "pc" / "new", "mine");
  fs::rename(tmp / "pc" / "new", f1);
  cache.changed(f1.string());
  EXPECT_EQ(read(f1), "mine");
}

TEST_F(WatchedCacheTest, StampsFollowTheirKindOfFile) {
  auto segs = stampOf("segs");
  ASSERT_TRUE(segs);
  EXPECT_EQ(stampOf("segs"), segs);
  writeFile(tmp / "pc" / "days-1.json", "two");
  EXPECT_EQ(stampOf("segs"), segs) << "another kind changed";
  auto any = stampOf("");
  test::rewriteInPlaceElsewhere(tmp / "pc" / "segs-2.json", "two");
  auto after = stampOf("segs");
  EXPECT_NE(after, segs);
  EXPECT_NE(stampOf(""), any);
  writeFile(tmp / "pc" / "segs-3.json", "new");
  EXPECT_NE(stampOf("segs"), after) << "a file added";
  // outside a session, or outside the watched root, there is none
  EXPECT_FALSE(cache.stamp((tmp / "pc").string(), "segs"));
  TempDir other;
  FileCache::Session session(cache);
  EXPECT_FALSE(cache.stamp(other.str(), "segs"));
}

TEST_F(WatchedCacheTest, FilesOutsideTheRootAreCheckedAtEveryRead) {
  TempDir other;
  writeFile(other / "a", "x");
  EXPECT_EQ(checksOf([&] { (void)read(other / "a"); }), 1);
  EXPECT_EQ(checksOf([&] { (void)read(other / "a"); }), 1);
  // and so are all files once the watch is off
  cache.watchBelow("");
  EXPECT_EQ(checksOf([&] { (void)read(f1); }), 1);
  EXPECT_EQ(checksOf([&] { (void)read(f1); }), 1);
}

TEST_F(WatchedCacheTest, ListingsFollowTheFolderInASession) {
  auto names = [&] {
    std::string out;
    FileCache::Session session(cache);
    for (const auto& e : *cache.list((tmp / "pc").string())) out += e.name + " ";
    return out;
  };
  EXPECT_EQ(names(), "days-1.json segs-1.json segs-2.json ");
  writeFile(tmp / "pc" / "segs-0.json", "");
  EXPECT_EQ(names(), "days-1.json segs-0.json segs-1.json segs-2.json ");
  fs::remove(tmp / "pc" / "days-1.json");
  EXPECT_EQ(names(), "segs-0.json segs-1.json segs-2.json ");
}

}  // namespace
}  // namespace tallox
