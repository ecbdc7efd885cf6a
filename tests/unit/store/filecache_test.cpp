// The readers' cache: a parsed file is used again only while the file keeps
// its identity, whoever changed it and however.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace tallox
