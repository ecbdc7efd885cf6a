// Symbolic links in the data folder: nothing is written or removed outside
// the data folder through a link that points out of it; links that stay
// inside, and a data folder that is itself a link, work as plain folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "projects/projects.h"
#include "store/files.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::readFile;
using test::snapshotTree;
using test::TempDir;
using test::writeFile;

Seg live(int64_t s, int64_t e) {
  return Seg{s, e, kSrcLive, {}};
}

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    writeFile(outside / "segs-2025-03.json", monthText);
    writeFile(outside / "segs-2025-04.json",
              dumpJSON(segFileToJson("evil", {live(at(2025, 4, 1, 9), at(2025, 4, 1, 10))}), 1));
    writeFile(outside / "days-2025-03.json", "{\n \"2025-03-03\": {\n  \"note\": \"kept\"\n }\n}");
    writeFile(outside / "victim.json", "precious");
    setenv("TALLOX_PC", "Office PC", 1);
    auto st = newStore(data.string(), (tmp / "local").string());
    ASSERT_TRUE(st) << st.error().message();
    store = std::move(*st);
    before = snapshotTree(outside);
  }
  void TearDown() override { unsetenv("TALLOX_PC"); }

  fs::path pcFolder(const std::string& pc = "office-pc") { return data / "pcs" / pc; }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path outside = tmp / "outside";
  const std::string monthText =
      dumpJSON(segFileToJson("evil", {live(at(2025, 3, 3, 9), at(2025, 3, 3, 17))}), 1);
  std::unique_ptr<Store> store;
  std::map<std::string, std::string> before;
};

TEST_F(LinksTest, PCFolderLinkedOutsideIsNeverWritten) {
  fs::create_directory_symlink(outside, pcFolder("evil"));
  const int64_t day = at(2025, 3, 3);
  struct Case {
    const char* what;
    std::function<Error()> run;
  };
  const Case cases[] = {
      {"remove a range", [&] { return store->RemoveRange("evil", day, day + 86400, ""); }},
      {"add", [&] { return store->AddSegs("evil", {live(day + 3600, day + 7200)}); }},
      {"note", [&] { return store->SetDayInfo("evil", "2025-03-03", "", false); }},
      {"day edit", [&] { return store->SetDaySegments("evil", day, day + 86400, {}, {}); }},
      {"remove a source",
       [&] {
         auto n = store->RemoveSource("evil", kSrcLive);
         return n ? Error() : n.error();
       }},
  };
  for (const auto& c : cases) {
    Error err = c.run();
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err.message().find("odmítnut"), std::string::npos) << c.what << ": " << err.message();
    EXPECT_EQ(snapshotTree(outside), before) << c.what;
  }
  // reading through the link still works
  EXPECT_EQ(store->Segments("evil", day, day + 86400),
            Segs{live(at(2025, 3, 3, 9), at(2025, 3, 3, 17))});
}

TEST_F(LinksTest, LinkedFilesAreReplacedNotWrittenThrough) {
  const int64_t day = at(2025, 3, 3);
  // a month file that links outside: the write replaces the link
  fs::create_symlink(outside / "segs-2025-03.json", pcFolder() / "segs-2025-03.json");
  ASSERT_FALSE(store->AddSegs("office-pc", {live(day + 18 * 3600, day + 19 * 3600)}));
  EXPECT_FALSE(fs::is_symlink(pcFolder() / "segs-2025-03.json"));
  EXPECT_EQ(totalDur(store->Segments("office-pc", day, day + 86400)), 9 * 3600);

  // a month whose last segment goes: the link is removed, not its target
  fs::create_symlink(outside / "segs-2025-04.json", pcFolder() / "segs-2025-04.json");
  ASSERT_FALSE(store->RemoveRange("office-pc", at(2025, 4, 1), at(2025, 5, 1), ""));
  EXPECT_FALSE(fs::exists(fs::symlink_status(pcFolder() / "segs-2025-04.json")));

  // a damaged file behind a link is kept aside as the link
  fs::create_symlink(outside / "victim.json", pcFolder() / "days-2025-05.json");
  ASSERT_FALSE(store->SetDayInfo("office-pc", "2025-05-02", "note", false));
  EXPECT_EQ(store->DayInfos("office-pc", "2025-05").at("2025-05-02").note, "note");

  // the temporary names of earlier versions, planted as links
  fs::create_symlink(outside / "victim.json", pcFolder() / "segs-2025-06.json.tmp");
  fs::create_symlink(outside / "victim.json", data / "settings.json.tmp");
  ASSERT_FALSE(store->AddSegs("office-pc", {live(at(2025, 6, 2, 9), at(2025, 6, 2, 10))}));
  ASSERT_FALSE(store->SaveSettings(store->GetSettings()));

  EXPECT_EQ(snapshotTree(outside), before);
}

TEST_F(LinksTest, ProjectFolderLinkedOutsideIsNeverWritten) {
  fs::create_directory_symlink(outside, pcFolder() / "projects");
  Project p;
  p.Name = "Web";
  auto saved = SaveProject(*store, p);
  ASSERT_TRUE(saved);
  Error err = AddProjSegs(*store, saved->ID, {live(at(2025, 3, 3, 9), at(2025, 3, 3, 10))});
  ASSERT_TRUE(err);
  EXPECT_TRUE(RemoveProjRange(*store, "office-pc", saved->ID, at(2025, 3, 1), at(2025, 4, 1)));
  EXPECT_FALSE(DeleteProject(*store, saved->ID));
  EXPECT_EQ(snapshotTree(outside), before);

  // a missing folder behind a link is not created outside either
  fs::remove(pcFolder() / "projects");
  fs::create_directory_symlink(outside / "made", pcFolder() / "projects");
  EXPECT_TRUE(makeDirs((pcFolder() / "projects" / "sub").string()));
  EXPECT_FALSE(fs::exists(outside / "made"));
}

TEST_F(LinksTest, LinksInsideAndALinkedDataFolderWork) {
  const int64_t day = at(2025, 3, 3);
  // a PC folder that links to another one inside the data folder
  fs::create_directory_symlink(pcFolder(), pcFolder("alias"));
  ASSERT_FALSE(store->AddSegs("alias", {live(day + 3600, day + 7200)}));
  EXPECT_EQ(totalDur(store->Segments("office-pc", day, day + 86400)), 3600);

  // the data folder itself is a link
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "linked");
  auto st = newStore((tmp / "linked").string(), (tmp / "local2").string());
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_FALSE((*st)->AddSegs("office-pc", {live(day + 3600, day + 7200)}));
  ASSERT_FALSE((*st)->SaveSettings((*st)->GetSettings()));
  EXPECT_TRUE(fs::exists(tmp / "real" / "pcs" / "office-pc" / "segs-2025-03.json"));
  EXPECT_TRUE(fs::exists(tmp / "real" / "settings.json"));
}

}  // namespace
}  // namespace tallox
