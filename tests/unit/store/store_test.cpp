/*
 * Tests the Store over a temporary data folder shared by all PCs and a per-machine local folder.
 * It covers PC ids taken from TALLOX_PC, monthly segment files under pcs/<id>, heartbeat and
 * pending files, scopes spanning several PCs, and atomic writes with cleanup of their temporaries.
 * The fixture opens the store as "Office PC", whose id is office-pc. otherPC opens a second store
 * on the same data folder to create another PC's files. Tests change data through the store and
 * check the bytes on disk, the decoded segments, or the merged view that Segments returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "core/format.h"
#include "core/version.h"
#include "store/files.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::readFile;
using test::TempDir;
using test::writeFile;

Seg seg(int64_t s, int64_t e, const std::string& src) {
  return Seg{s, e, src, {}};
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TALLOX_PC", "Office PC", 1);
    auto st = newStore((tmp / "data").string(), (tmp / "local").string());
    ASSERT_TRUE(st) << st.error().message();
    store = std::move(*st);
  }
  void TearDown() override { unsetenv("TALLOX_PC"); }

  // Folder of one PC's data under pcs/, by id.
  fs::path pcFolder(const std::string& pc = "office-pc") { return tmp / "data" / "pcs" / pc; }
  // Month file of a PC, named by a month key such as those splitByMonth gives.
  fs::path month(const std::string& key, const std::string& pc = "office-pc") {
    return pcFolder(pc) / ("segs-" + key + ".json");
  }
  // Makes another PC's folder with segments, as that PC's own store would.
  void otherPC(const std::string& name, const Segs& segs) {
    // The id comes from this name when the store opens. Restoring it afterwards keeps any later
    // newStore call in the test opening as Office PC.
    setenv("TALLOX_PC", name.c_str(), 1);
    // Each other PC gets its own local folder so it does not share the fixture's local file.
    auto other = newStore((tmp / "data").string(), (tmp / ("local-" + name)).string());
    ASSERT_TRUE(other);
    ASSERT_FALSE((*other)->AddSegs((*other)->pc(), segs));
    setenv("TALLOX_PC", "Office PC", 1);
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
};

// --- files kept for the units above the store -----------------------------------

TEST_F(StoreTest, UpdateSegFileNormalisesAndDeletesWhenEmpty) {
  fs::create_directories(pcFolder() / "projects");
  std::string path = (pcFolder() / "projects" / "p1.json").string();
  int64_t nine = at(2025, 3, 3, 9);
  // Starts non-empty so the check below proves the callback really received an empty list.
  Segs seen{seg(1, 2, "x")};
  auto add = [&](Segs more) {
    return store->UpdateSegFile(path, "office-pc", [&](Segs segs) {
      seen = segs;
      segs.insert(segs.end(), more.begin(), more.end());
      return segs;
    });
  };
  // The overlapping live pieces 9:10–9:20 and 9:00–9:15 are stored merged as 9:00–9:20.
  ASSERT_FALSE(add({seg(nine + 600, nine + 1200, "live"), seg(nine, nine + 900, "live")}));
  EXPECT_EQ(seen, Segs{});  // a missing file gives no segments
  EXPECT_EQ(readFile(path),
            dumpJSON(segFileToJson("office-pc", {seg(nine, nine + 1200, "live")}), 1));
  // Adding nothing shows that the second call reads back the normalized list just written.
  ASSERT_FALSE(add({}));
  EXPECT_EQ(seen, (Segs{seg(nine, nine + 1200, "live")}));

  ASSERT_FALSE(store->UpdateSegFile(path, "office-pc", [](const Segs&) { return Segs{}; }));
  EXPECT_FALSE(fs::exists(path));
}

// UpdateDataFile reads a file of the data folder, passes it to the callback as an optional, and
// writes the Json the callback returns. The optional is empty when the file is missing or fails
// the shape check.
TEST_F(StoreTest, UpdateDataFileWritesWhatTheChangeReturns) {
  auto shape = [](const Json& j) { return j.is_object() && j.contains("n"); };
  auto bump = [&](std::optional<Json>* seen) {
    return store->UpdateDataFile("counter.json", shape,
                                 [seen](std::optional<Json> doc) -> Result<Json> {
                                   *seen = doc;
                                   Json next = Json::object();
                                   // Counts from 1 on a missing document, otherwise one more than
                                   // the stored n.
                                   next["n"] = doc ? (*doc)["n"].get<int>() + 1 : 1;
                                   return next;
                                 });
  };
  std::optional<Json> seen;
  // First call finds no file and writes n = 1; the second reads it and writes 2.
  ASSERT_FALSE(bump(&seen));
  EXPECT_FALSE(seen);
  ASSERT_FALSE(bump(&seen));
  EXPECT_EQ(readFile(tmp / "data" / "counter.json"), "{\n \"n\": 2\n}");

  // a refusal leaves the file as it is
  Error e = store->UpdateDataFile("counter.json", shape,
                                  [](std::optional<Json>) -> Result<Json> { return fail("no"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "no");
  EXPECT_EQ(readFile(tmp / "data" / "counter.json"), "{\n \"n\": 2\n}");

  // a document of another shape reads as none and is kept aside on the write
  writeFile(tmp / "data" / "counter.json", "{\"m\": 1}");
  // The wrong-shaped document arrives as no document, so the count restarts at 1 and the old text
  // is kept as counter.json.damaged-.
  ASSERT_FALSE(bump(&seen));
  EXPECT_FALSE(seen);
  EXPECT_EQ(readFile(tmp / "data" / "counter.json"), "{\n \"n\": 1\n}");
  int kept = 0;
  for (const auto& f : fs::directory_iterator(tmp / "data")) {
    if (f.path().filename().string().starts_with("counter.json.damaged-")) ++kept;
  }
  EXPECT_EQ(kept, 1);

  // only plain names of the data folder
  auto before = test::snapshotTree(tmp.path());
  // A name that climbs out of the data folder is refused, and the whole tree stays unchanged.
  Error outside = store->UpdateDataFile(
      "../x.json", shape, [](std::optional<Json>) -> Result<Json> { return Json::object(); });
  EXPECT_TRUE(outside);
  EXPECT_EQ(test::snapshotTree(tmp.path()), before);
}

// Ids are lowercased. Each run of characters other than ASCII letters, digits, underscores or
// hyphens becomes one hyphen, hyphens at both ends are trimmed, and an empty result becomes pc. So
// ../../etc gives etc, and a name made only of non-ASCII letters gives pc.
TEST(PCIdentity, IdsFromNames) {
  struct Case {
    const char* name;
    const char* id;
  };
  Case cases[] = {
      {"DESKTOP-7QK2M", "desktop-7qk2m"},
      {"Jana's laptop", "jana-s-laptop"},
      {"Kancelář", "kancel"},
      {"ěščř", "pc"},
      {"", "pc"},
      {"--a__b--", "a__b"},
      {"../../etc", "etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(pcIDFrom(c.name), c.id) << c.name;
}

// Opening the store creates the local folder and writes info.json with id, name, version and the
// time it was last seen.
TEST_F(StoreTest, OpensFoldersAndWritesInfo) {
  EXPECT_EQ(store->pc(), "office-pc");
  EXPECT_EQ(store->pcName(), "Office PC");
  EXPECT_TRUE(fs::is_directory(tmp / "local"));
  std::string info = readFile(pcFolder() / "info.json");
  size_t pos = info.find("\"lastSeen\": ");
  ASSERT_NE(pos, std::string::npos) << info;
  // 12 is the length of the "lastSeen": prefix. The clock-dependent timestamp is copied from the
  // file so the rest can be compared exactly.
  std::string seen = info.substr(pos + 12, info.find('\n', pos) - pos - 12);
  EXPECT_EQ(info, format("{\n \"id\": \"office-pc\",\n \"name\": \"Office PC\",\n"
                         " \"version\": %q,\n \"lastSeen\": %s\n}",
                         kVersion, seen));
}

// The display name keeps its markup escaped in the file, while the id a-b-c collapses each run of
// symbols to one hyphen.
TEST_F(StoreTest, InfoEscapesMarkup) {
  setenv("TALLOX_PC", "A<b>&c", 1);
  auto st = newStore((tmp / "data").string(), (tmp / "local").string());
  ASSERT_TRUE(st);
  std::string info = readFile(tmp / "data" / "pcs" / "a-b-c" / "info.json");
  EXPECT_NE(info.find("\"name\": \"A\\u003cb\\u003e\\u0026c\""), std::string::npos) << info;
}

// A segment from 22:00 to 02:00 across a month end is split at midnight into two month files. The
// empty segment at 9:00 is dropped.
TEST_F(StoreTest, AddSegsSplitsByMonthInStoredForm) {
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 1, 31, 22), at(2025, 2, 1, 2), "live"),
                                            seg(at(2025, 2, 3, 9), at(2025, 2, 3, 9), "live")}));
  EXPECT_EQ(readFile(month("2025-01")),
            format("{\n \"v\": 1,\n \"pc\": \"office-pc\",\n \"segs\": [\n  {\n   \"s\": %d,\n"
                   "   \"e\": %d,\n   \"src\": \"live\"\n  }\n ]\n}",
                   at(2025, 1, 31, 22), at(2025, 2, 1)));
  auto feb = readSegFile(month("2025-02").string());
  ASSERT_TRUE(feb);
  EXPECT_EQ(*feb, (Segs{seg(at(2025, 2, 1), at(2025, 2, 1, 2), "live")}));
}

// A later live segment cuts the stored import in place, leaving import on either side.
TEST_F(StoreTest, LiveCutsImport) {
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 3, 6), at(2025, 3, 3, 18), "import")}));
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live")}));
  EXPECT_EQ(*readSegFile(month("2025-03").string()),
            (Segs{seg(at(2025, 3, 3, 6), at(2025, 3, 3, 9), "import"),
                  seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live"),
                  seg(at(2025, 3, 3, 10), at(2025, 3, 3, 18), "import")}));
}

TEST_F(StoreTest, RemoveRangeByTag) {
  Seg day = seg(at(2025, 3, 3, 9), at(2025, 3, 3, 12), "live");
  ASSERT_FALSE(store->AddSegs("office-pc", {day}));
  // A source tag limits the removal, so removing home time leaves live time untouched.
  ASSERT_FALSE(store->RemoveRange("office-pc", at(2025, 3, 3, 10), at(2025, 3, 3, 11), "home"));
  EXPECT_EQ(*readSegFile(month("2025-03").string()), Segs{day});
  // An empty tag removes any source, splitting the day into 9–10 and 11–12.
  ASSERT_FALSE(store->RemoveRange("office-pc", at(2025, 3, 3, 10), at(2025, 3, 3, 11), ""));
  EXPECT_EQ(*readSegFile(month("2025-03").string()),
            (Segs{seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live"),
                  seg(at(2025, 3, 3, 11), at(2025, 3, 3, 12), "live")}));
  // an empty or reversed range changes nothing
  ASSERT_FALSE(store->RemoveRange("office-pc", at(2025, 3, 3, 11), at(2025, 3, 3, 9), ""));
  EXPECT_EQ(readSegFile(month("2025-03").string())->size(), 2u);
}

TEST_F(StoreTest, RemovingLastSegmentDeletesMonthFile) {
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 1, 6, 9), at(2025, 1, 6, 10), "live"),
                                            seg(at(2025, 2, 3, 9), at(2025, 2, 3, 10), "live")}));
  EXPECT_EQ(store->EarliestMonth("office-pc"), "2025-01");
  // Clearing all of the first month deletes its file, so EarliestMonth moves on to the next file
  // that exists.
  ASSERT_FALSE(store->RemoveRange("office-pc", at(2025, 1, 1), at(2025, 2, 1), ""));
  EXPECT_FALSE(fs::exists(month("2025-01")));
  EXPECT_EQ(store->EarliestMonth("office-pc"), "2025-02");
  EXPECT_EQ(store->EarliestMonth("nobody"), "");
}

// When nothing matches, RemoveSource reports 0 and leaves the data tree byte for byte, not even
// rewriting files.
TEST_F(StoreTest, RemoveSourceCountsAndWritesOnlyWhenNeeded) {
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 1, 6, 9), at(2025, 1, 6, 10), "live")}));
  auto before = test::snapshotTree(tmp / "data");
  auto n = store->RemoveSource("office-pc", "import");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(test::snapshotTree(tmp / "data"), before);

  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 1, 7, 9), at(2025, 1, 7, 10), "import"),
                                            seg(at(2025, 2, 7, 9), at(2025, 2, 7, 10), "import")}));
  n = store->RemoveSource("office-pc", "import");
  ASSERT_TRUE(n);
  // One import segment lies in each month. The February file held only import time and is deleted;
  // January keeps its live segment.
  EXPECT_EQ(*n, 2);
  EXPECT_FALSE(fs::exists(month("2025-02")));
  EXPECT_EQ(readSegFile(month("2025-01").string())->size(), 1u);
}

// Another PC's current.json adds its open span from start to last. No project reads as live,
// office as home, and any other project is left out.
TEST_F(StoreTest, SegmentsOfAnotherPCIncludeItsHeartbeat) {
  otherPC("Laptop", {seg(at(2025, 3, 3, 7), at(2025, 3, 3, 8), "live")});
  struct Case {
    const char* proj;
    Segs want;
  };
  Case cases[] = {
      {"",
       {seg(at(2025, 3, 3, 7), at(2025, 3, 3, 8), "live"),
        seg(at(2025, 3, 3, 8, 30), at(2025, 3, 3, 9, 30), "live")}},
      {"office",
       {seg(at(2025, 3, 3, 7), at(2025, 3, 3, 8), "live"),
        seg(at(2025, 3, 3, 8, 30), at(2025, 3, 3, 9, 30), "home")}},
      {"p-123", {seg(at(2025, 3, 3, 7), at(2025, 3, 3, 8), "live")}},
  };
  for (const auto& c : cases) {
    std::string hb = format("{\"start\": %d, \"last\": %d, \"ver\": %q, \"proj\": %q}",
                            at(2025, 3, 3, 8, 30), at(2025, 3, 3, 9, 30), kVersion, c.proj);
    writeFile(pcFolder("laptop") / "current.json", hb);
    EXPECT_EQ(store->Segments("laptop", at(2025, 3, 3), at(2025, 3, 4)), c.want) << c.proj;
  }
  // the open segment is clipped to the range asked for
  writeFile(pcFolder("laptop") / "current.json",
            format("{\"start\": %d, \"last\": %d}", at(2025, 3, 3, 8, 30), at(2025, 3, 3, 9, 30)));
  EXPECT_EQ(store->Segments("laptop", at(2025, 3, 3, 9), at(2025, 3, 3, 9, 10)),
            (Segs{seg(at(2025, 3, 3, 9), at(2025, 3, 3, 9, 10), "live")}));
}

// writeCurrent records start, last, version and this store's instance id.
TEST_F(StoreTest, HeartbeatValidity) {
  ASSERT_FALSE(store->writeCurrent(at(2025, 3, 3, 8), at(2025, 3, 3, 9), ""));
  EXPECT_EQ(readFile(pcFolder() / "current.json"),
            format("{\n \"start\": %d,\n \"last\": %d,\n \"ver\": %q,\n \"inst\": \"%s\"\n}",
                   at(2025, 3, 3, 8), at(2025, 3, 3, 9), kVersion, store->instance()));
  CurrentFile c = store->readCurrent("office-pc");
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.inst, store->instance());
  // The instance id of this store is 16 characters long.
  EXPECT_EQ(store->instance().size(), 16u);
  EXPECT_EQ(c.last - c.start, 3600);

  // A zero start, start after last, a wrong type, broken JSON and an empty file all read as
  // invalid.
  const char* invalid[] = {"{\"start\": 0, \"last\": 5}", "{\"start\": 10, \"last\": 5}",
                           "{\"start\": \"x\", \"last\": 5}", "not json", ""};
  for (const char* text : invalid) {
    writeFile(pcFolder() / "current.json", text);
    EXPECT_FALSE(store->readCurrent("office-pc").valid) << text;
  }
  store->clearCurrent();
  EXPECT_FALSE(fs::exists(pcFolder() / "current.json"));
  store->clearCurrent();  // a missing file is no error
}

// The live function supplies this PC's open segment, which takes part in priority: live 9–11 cuts
// the stored manual 8–10 down to 8–9.
TEST_F(StoreTest, LiveFnGivesThisPCsOpenSegment) {
  store->setLiveFn(
      [] { return std::optional<Seg>(seg(at(2025, 3, 3, 9), at(2025, 3, 3, 11), "live")); });
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 3, 8), at(2025, 3, 3, 10), "manual")}));
  EXPECT_EQ(store->Segments("office-pc", at(2025, 3, 3), at(2025, 3, 4)),
            (Segs{seg(at(2025, 3, 3, 8), at(2025, 3, 3, 9), "manual"),
                  seg(at(2025, 3, 3, 9), at(2025, 3, 3, 11), "live")}));
}

// Scope all unions the PCs, so 9–10 recorded on both counts once and totals 2 hours. An empty
// scope and this both mean this PC alone.
TEST_F(StoreTest, ScopeAllCountsSharedTimeOnce) {
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live")}));
  otherPC("Laptop", {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live"),
                     seg(at(2025, 3, 4, 9), at(2025, 3, 4, 10), "live")});
  int64_t a = at(2025, 3, 1), b = at(2025, 4, 1);
  EXPECT_EQ(totalDur(store->SegmentsScope("all", a, b)), 2 * 3600);
  EXPECT_EQ(totalDur(store->SegmentsScope("", a, b)), 3600);
  EXPECT_EQ(totalDur(store->SegmentsScope("this", a, b)), 3600);
  EXPECT_EQ(totalDur(store->SegmentsScope("laptop", a, b)), 2 * 3600);
  // ScopeName maps a PC id to its stored name, this to the own name and all to a fixed label. Any
  // unknown id is returned as given.
  EXPECT_EQ(store->ScopeName("laptop"), "Laptop");
  EXPECT_EQ(store->ScopeName("this"), "Office PC");
  EXPECT_EQ(store->ScopeName("all"), "všechna PC");
  EXPECT_EQ(store->ScopeName("ghost"), "ghost");
}

// Scopes that are not plain names reach no PC folder. Reads are empty, AddSegs and RemoveRange
// report no error yet write nothing, and the tree stays as it was.
TEST_F(StoreTest, ScopeThatIsNoPlainNameNamesNoPC) {
  // a folder that "../x" would reach from pcs/
  writeFile(
      tmp / "data" / "x" / "segs-2025-03.json",
      "{\"v\":1,\"pc\":\"x\",\"segs\":[{\"s\":1741000000,\"e\":1741003600,\"src\":\"live\"}]}");
  auto before = test::snapshotTree(tmp / "data");
  for (std::string scope : {"../x", "..", ".", "a/b", "a\\b"}) {
    EXPECT_TRUE(store->SegmentsScope(scope, at(2025, 1, 1), at(2026, 1, 1)).empty()) << scope;
    EXPECT_FALSE(store->AddSegs(scope, {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live")}));
    EXPECT_FALSE(store->RemoveRange(scope, at(2025, 1, 1), at(2026, 1, 1), ""));
    EXPECT_EQ(store->EarliestMonth(scope), "");
  }
  EXPECT_EQ(test::snapshotTree(tmp / "data"), before);
}

// Only folders under pcs/ count, and stray files are ignored. This PC comes first and the others
// follow in alphabetical order. A folder without info.json shows its id as the name and a lastSeen
// of 0.
TEST_F(StoreTest, PCsListsFoldersThisPCFirst) {
  otherPC("zeta", {});
  otherPC("Alpha", {});
  fs::create_directories(tmp / "data" / "pcs" / "bare");
  writeFile(tmp / "data" / "pcs" / "stray.txt", "not a PC");
  auto pcs = store->PCs();
  ASSERT_EQ(pcs.size(), 4u);
  EXPECT_EQ(pcs[0].id, "office-pc");
  EXPECT_EQ(pcs[1].id, "alpha");
  EXPECT_EQ(pcs[2].id, "bare");
  EXPECT_EQ(pcs[2].name, "bare");
  EXPECT_EQ(pcs[2].lastSeen, 0);
  EXPECT_EQ(pcs[3].name, "zeta");
}

// A month file that fails to parse reads as empty. The next write replaces it and keeps the old
// text verbatim in one .damaged- file.
TEST_F(StoreTest, DamagedMonthFileReadsEmptyAndIsKeptAside) {
  const std::string damaged = "{\"v\":1,\"pc\":\"office-pc\",\"segs\":[{\"s\":17410";
  writeFile(month("2025-03"), damaged);
  EXPECT_TRUE(store->Segments("office-pc", at(2025, 3, 1), at(2025, 4, 1)).empty());
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live")}));
  EXPECT_EQ(totalDur(store->Segments("office-pc", at(2025, 3, 1), at(2025, 4, 1))), 3600);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(pcFolder())) {
    if (e.path().filename().string().starts_with("segs-2025-03.json.damaged-")) {
      ++kept;
      EXPECT_EQ(readFile(e.path()), damaged);
    }
  }
  EXPECT_EQ(kept, 1);

  // valid JSON of the wrong shape is damaged too, also when a delete would remove it
  const std::string wrongShape = "{\"v\":1,\"segs\":\"oops\"}";
  writeFile(month("2025-04"), wrongShape);
  // The range removal empties the April month, so the file is deleted, but its wrong-shaped text
  // is still kept aside first.
  ASSERT_FALSE(store->RemoveRange("office-pc", at(2025, 4, 1), at(2025, 4, 2), ""));
  EXPECT_FALSE(fs::exists(month("2025-04")));
  kept = 0;
  for (const auto& e : fs::directory_iterator(pcFolder())) {
    if (e.path().filename().string().starts_with("segs-2025-04.json.damaged-")) {
      ++kept;
      EXPECT_EQ(readFile(e.path()), wrongShape);
    }
  }
  EXPECT_EQ(kept, 1);
}

// Reads ignore writers' temporaries, so leftovers change neither totals nor later writes. The next
// store start removes old temporaries in the writer's patterns: .tmp and .tmp- followed by 16 hex
// digits. A fresh one still being written stays, and so do other .tmp names.
TEST_F(StoreTest, CrashBeforeRenameLeavesOldFileAndItsTemporaryGoesLater) {
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 3, 9), at(2025, 3, 3, 10), "live")}));
  std::string old = readFile(month("2025-03"));
  // what crashes after the temporary write and before the rename leave behind,
  // in this version's form and in the older one
  const std::string half = "{\"v\":1,\"pc\":\"office-pc\",\"se";
  auto hoursAgo = [](int h) { return fs::file_time_type::clock::now() - std::chrono::hours(h); };
  struct Leftover {
    fs::path path;
    int age;     // hours
    bool stays;  // after the next start
  };
  const Leftover leftovers[] = {
      {month("2025-03").string() + ".tmp-0123456789abcdef", 2, false},
      {month("2025-03").string() + ".tmp", 2, false},
      {tmp / "data" / "settings.json.tmp-00000000000000ff", 3, false},
      {tmp / "local" / "local.json.tmp-00000000000000aa", 3, false},
      {pcFolder() / "projects" / "p1.json.tmp-00000000000000bb", 3, false},
      // a write in progress, and files that are not a writer's temporaries
      {month("2025-03").string() + ".tmp-fedcba9876543210", 0, true},
      {pcFolder() / "notes.tmp", 5, true},
      {pcFolder() / "segs-2025-03.json.tmp-xyz", 5, true},
  };
  for (const auto& l : leftovers) {
    fs::create_directories(l.path.parent_path());
    writeFile(l.path, half);
    // The modification time gives each leftover its age, which decides whether the cleanup takes
    // it.
    fs::last_write_time(l.path, hoursAgo(l.age));
  }
  EXPECT_EQ(readFile(month("2025-03")), old);
  EXPECT_EQ(totalDur(store->Segments("office-pc", at(2025, 3, 1), at(2025, 4, 1))), 3600);
  ASSERT_FALSE(store->AddSegs("office-pc", {seg(at(2025, 3, 4, 9), at(2025, 3, 4, 10), "live")}));
  EXPECT_EQ(totalDur(store->Segments("office-pc", at(2025, 3, 1), at(2025, 4, 1))), 7200);

  // the next start removes what a killed writer left and keeps the rest
  setenv("TALLOX_PC", "Office PC", 1);
  // This second store is opened only for its startup cleanup; the fixture's store keeps working
  // afterwards.
  ASSERT_TRUE(newStore((tmp / "data").string(), (tmp / "local").string()));
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(l.path), l.stays) << l.path;
  EXPECT_EQ(totalDur(store->Segments("office-pc", at(2025, 3, 1), at(2025, 4, 1))), 7200);
}

TEST_F(StoreTest, AnyRangeCostsOnlyTheMonthsThatExist) {
  // ranges from outside may be absurd: they answer at once from the months
  // that have files
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const Segs kept = {seg(at(2019, 5, 6, 9), at(2019, 5, 6, 10), "live"),
                     seg(at(2025, 3, 3, 9), at(2025, 3, 3, 11), "import")};
  struct Range {
    int64_t a, b;
  };
  // Each range ends at or beyond the extremes of int64, so no code may step month by month between
  // the ends.
  for (Range r : {Range{-9'000'000'000'000'000'000, 9'000'000'000'000'000'000}, Range{kMin, kMax},
                  Range{kMin, at(2025, 3, 3, 10)}, Range{at(2019, 5, 6, 9, 30), kMax}}) {
    SCOPED_TRACE(testing::Message() << r.a << " " << r.b);
    ASSERT_FALSE(store->AddSegs("office-pc", kept));
    // Marks one day as edited so that EditedDays has something to find within each range.
    ASSERT_FALSE(store->SetDayInfo("office-pc", "2025-03-03", "", true));
    Segs inside;
    for (const Seg& s : kept) {
      // Expected result: each kept segment clipped to the range, dropped when nothing remains.
      Seg c{std::max(s.S, r.a), std::min(s.E, r.b), s.Src, {}};
      if (c.S < c.E) inside.push_back(c);
    }
    EXPECT_EQ(store->Segments("office-pc", r.a, r.b), inside);
    EXPECT_EQ(store->SegmentsScope("all", r.a, r.b), inside);
    EXPECT_EQ(store->EditedDays("office-pc", r.a, r.b), std::set<std::string>{"2025-03-03"});
    ASSERT_FALSE(store->RemoveRange("office-pc", r.a, r.b, ""));
    EXPECT_EQ(store->Segments("office-pc", kMin, kMax), subtract(kept, {seg(r.a, r.b, "")}));
    // Clearing everything lets each range start from the same stored data.
    ASSERT_FALSE(store->RemoveRange("office-pc", kMin, kMax, ""));
    EXPECT_TRUE(store->Segments("office-pc", kMin, kMax).empty());
    EXPECT_EQ(store->EarliestMonth("office-pc"), "");
  }
  // a PC without a folder
  EXPECT_FALSE(store->RemoveRange("nobody", kMin, kMax, ""));
  EXPECT_TRUE(store->Segments("nobody", kMin, kMax).empty());
}

// A folder that holds files cannot be replaced by a file, so the rename fails. The target must
// survive and no target.tmp file may remain.
TEST(WriteFileAtomic, FailedRenameKeepsTargetAndRemovesTemp) {
  TempDir tmp;
  // a non-empty folder cannot be replaced by a file, for root as for anyone
  fs::create_directories(tmp / "target" / "inside");
  Error err = writeFileAtomic((tmp / "target").string(), "new");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("rename"), std::string::npos) << err.message();
  EXPECT_TRUE(fs::is_directory(tmp / "target" / "inside"));
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("target.tmp")) << e.path();
  }

  // A missing parent folder makes the temporary file fail to open, and the error says so.
  err = writeFileAtomic((tmp / "missing" / "f.json").string(), "x");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("open"), std::string::npos) << err.message();

  ASSERT_FALSE(writeFileAtomic((tmp / "f.json").string(), "abc"));
  EXPECT_EQ(readFile(tmp / "f.json"), "abc");
  struct stat st {};
  ASSERT_EQ(stat((tmp / "f.json").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored. The file mode is
  // the usual 0644 with the process mask applied.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// Opening fails when the data folder, or the local folder's parent, is an existing file.
TEST(NewStore, FailsWhenAFolderCannotBeMade) {
  TempDir tmp;
  writeFile(tmp / "file", "x");
  setenv("TALLOX_PC", "p", 1);
  EXPECT_FALSE(newStore((tmp / "file").string(), (tmp / "local").string()));
  EXPECT_FALSE(newStore((tmp / "data").string(), (tmp / "file" / "local").string()));
  unsetenv("TALLOX_PC");
}

}  // namespace
}  // namespace tallox

namespace tallox {
namespace {

// Tracker time not yet stored counts once, even where part of it is already stored. The pending
// function follows the heartbeat's project rules: none is live, office becomes home, and other
// projects are dropped.
TEST(StorePending, TrackerTimeNotYetStoredCountsOnce) {
  test::TempDir tmp;
  setenv("TALLOX_PC", "Desk", 1);
  auto st = newStore((tmp / "data").string(), (tmp / "local").string());
  // The name is needed only while the store opens.
  unsetenv("TALLOX_PC");
  ASSERT_TRUE(st);
  Store& s = **st;
  int64_t d = test::at(2025, 3, 3);
  s.setPendingFn([d] {
    return Segs{{d + 8 * 3600, d + 9 * 3600, "live", ""},
                {d + 10 * 3600, d + 11 * 3600, "live", "office"},
                {d + 12 * 3600, d + 13 * 3600, "live", "p123"}};
  });
  // already stored in part: still counted once
  ASSERT_FALSE(s.AddSegs("desk", {{d + 8 * 3600, d + 8 * 3600 + 1800, "live", ""}}));
  Segs got = s.Segments("desk", d, d + 86400);
  EXPECT_EQ(got, (Segs{{d + 8 * 3600, d + 9 * 3600, "live", ""},
                       {d + 10 * 3600, d + 11 * 3600, "home", ""}}));
  // another PC's pending time is read from its pending.json
  EXPECT_TRUE(s.Segments("laptop", d, d + 86400).empty());
  test::writeFile(tmp / "data" / "pcs" / "laptop" / "pending.json",
                  dumpJSON(segFileToJson("laptop", {{d + 14 * 3600, d + 15 * 3600, "live", ""},
                                                    {d + 16 * 3600, d + 17 * 3600, "live", "p1"}}),
                           1));
  // Another PC's pending.json follows the same project rules, so the p1 segment is left out.
  EXPECT_EQ(s.Segments("laptop", d, d + 86400), (Segs{{d + 14 * 3600, d + 15 * 3600, "live", ""}}));
  // PendingSegs returns the file's raw list, both segments with their projects, while a name that
  // is not plain gives nothing.
  EXPECT_EQ(s.PendingSegs("laptop").size(), 2u);
  EXPECT_TRUE(s.PendingSegs("../laptop").empty());
}

}  // namespace
}  // namespace tallox
