// The state answers do not depend on what the store kept from earlier reads:
// for every scope, view, month and project filter they are byte for byte the
// same from a fresh store (cold), from a store that answered before (warm),
// and after another process rewrote a month file in place with the same size
// and modification time, when the change shows at the next request; with the
// change-watch of the data folder and with identity checks alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "core/clock.h"
#include "core/i18n.h"
#include "core/json.h"
#include "projects/projects.h"
#include "store/store.h"
#include "support/sandbox.h"
#include "tracker/tracker.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::readFile;
using test::TempDir;
using test::writeFile;

Seg seg(int64_t s, int64_t e, const std::string& src = kSrcLive) {
  return Seg{s, e, src, {}};
}

// One program instance on the data folder: store, tracker and API.
struct Instance {
  std::unique_ptr<Store> st;
  std::unique_ptr<Tracker> tr;
  std::unique_ptr<API> api;
};

class StateCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    setClockNow(now * 1000);
    build();
    warm = open("desk");
    warm.st->Cache().setSettleTime(0);
  }
  void TearDown() override {
    resetClock();
    unsetenv("TALLOX_PC");
    resetLangForTest();
  }

  Instance open(const std::string& pc) {
    setenv("TALLOX_PC", pc.c_str(), 1);
    Instance in;
    auto r = newStore((tmp / "data").string(), (tmp / ("local-" + pc)).string());
    EXPECT_TRUE(r) << r.error().message();
    in.st = std::move(*r);
    // without the change-watch every read checks the file's identity
    if (!GetParam()) in.st->Cache().watchBelow("");
    in.tr = std::make_unique<Tracker>(*in.st, [this] { return now; });
    in.api = std::make_unique<API>(*in.st, *in.tr, ApiLinks{nullptr, nullptr, nullptr});
    return in;
  }
  fs::path pcDir(const std::string& pc) { return tmp / "data" / "pcs" / pc; }

  void build() {
    Instance desk = open("desk"), lap = open("lap"), home = open("home-pc");
    ASSERT_FALSE(
        desk.st->AddSegs("desk", {seg(at(2024, 10, 31, 22), at(2024, 10, 31, 23, 59), kSrcHome),
                                  seg(at(2024, 11, 1, 0, 1), at(2024, 11, 1, 2), kSrcHome),
                                  seg(at(2025, 1, 31, 20), at(2025, 1, 31, 23, 59, 30), kSrcHome),
                                  seg(at(2025, 2, 1, 0, 0, 40), at(2025, 2, 1, 2), kSrcHome),
                                  seg(at(2025, 2, 3, 8), at(2025, 2, 3, 16)),
                                  seg(at(2025, 2, 28, 9), at(2025, 2, 28, 12), kSrcManual),
                                  seg(at(2025, 3, 3, 7), at(2025, 3, 3, 9), kSrcHome),
                                  seg(at(2025, 3, 10, 7), at(2025, 3, 10, 11, 30))}));
    ASSERT_FALSE(lap.st->AddSegs("lap", {seg(at(2025, 1, 31, 22), at(2025, 2, 1, 0, 30)),
                                         seg(at(2025, 3, 3, 8), at(2025, 3, 3, 8, 30)),
                                         seg(at(2025, 3, 10, 9), at(2025, 3, 10, 10), kSrcImport),
                                         seg(at(2025, 2, 14, 10), at(2025, 2, 14, 11), kSrcHome)}));
    ASSERT_FALSE(home.st->AddSegs("home-pc", {seg(at(2025, 2, 20, 8), at(2025, 2, 20, 17))}));
    ASSERT_FALSE(desk.st->SetDayInfo("desk", "2025-03-03", "desk note", false));
    ASSERT_FALSE(lap.st->SetDayInfo("lap", "2025-03-03", "lap note", true));
    for (int i = 0; i < 3; ++i) {
      Project p;
      p.Name = "P" + std::to_string(i);
      p.Rate = 150 * i;
      p.Created = at(2024, 6, 1) + i;
      auto saved = SaveProject(*desk.st, p);
      ASSERT_TRUE(saved) << saved.error().message();
      ids.push_back(saved->ID);
    }
    ASSERT_FALSE(AddProjSegs(*desk.st, ids[0], {seg(at(2025, 3, 4, 8), at(2025, 3, 4, 10))}));
    ASSERT_FALSE(AddProjSegs(*lap.st, ids[0], {seg(at(2025, 3, 4, 10, 1), at(2025, 3, 4, 12))}));
    ASSERT_FALSE(AddProjSegs(*lap.st, ids[1], {seg(at(2025, 2, 5, 8), at(2025, 2, 5, 9))}));
    // another PC runs a project, a third one its office time
    writeFile(
        pcDir("lap") / "current.json",
        dumpJSON(
            Json{{"start", now - 3000}, {"last", now - 60}, {"ver", "1.2.0"}, {"proj", ids[2]}},
            1));
    writeFile(pcDir("home-pc") / "current.json",
              dumpJSON(Json{{"start", now - 4000}, {"last", now - 30}, {"ver", "1.2.0"}}, 1));
    setenv("TALLOX_PC", "desk", 1);
  }

  std::string call(Instance& in, const std::string& query) {
    ApiRequest r;
    r.method = "GET";
    r.path = "/api/state";
    size_t at = 0;
    while (at < query.size()) {
      size_t amp = query.find('&', at);
      if (amp == std::string::npos) amp = query.size();
      std::string part = query.substr(at, amp - at);
      size_t eq = part.find('=');
      r.query.emplace(part.substr(0, eq), part.substr(eq + 1));
      at = amp + 1;
    }
    setClockNow(now * 1000);
    auto reply = in.api->Call("/api/state", r);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? dumpJSON(reply->json, 1) : "";
  }

  // Every scope, view, month and project filter the page can ask for.
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const char* scope : {"this", "all", "lap", "home-pc", "nobody"}) {
      for (const char* view : {"office", "projects"}) {
        for (const char* month : {"", "2025-02"}) {
          for (const std::string& proj : {std::string(), ids[0]}) {
            std::string q = std::string("scope=") + scope + "&view=" + view;
            if (*month) q += std::string("&month=") + month;
            if (!proj.empty()) q += "&proj=" + proj;
            out.push_back(q);
          }
        }
      }
    }
    return out;
  }

  // Asks each query of a warm instance twice and of a fresh one; all three
  // must agree. Returns the answers.
  std::vector<std::string> expectSame(const std::string& why) {
    std::vector<std::string> answers;
    for (const std::string& q : queries()) {
      SCOPED_TRACE(why + ": " + q);
      std::string first = call(warm, q);
      std::string again = call(warm, q);
      Instance cold = open("desk");
      std::string fresh = call(cold, q);
      EXPECT_EQ(first, again);
      EXPECT_EQ(first, fresh);
      answers.push_back(first);
    }
    return answers;
  }

  TempDir tmp;
  int64_t now = at(2025, 3, 10, 12);
  Instance warm;
  std::vector<std::string> ids;
};

TEST_P(StateCacheTest, AnswersAreTheSameColdWarmAndAfterARewriteElsewhere) {
  std::vector<std::string> before = expectSame("first");
  expectSame("second");

  // lap's month rewritten in place by another process: 09:00 → 09:10 in the
  // same number of bytes, modification time kept
  const fs::path month = pcDir("lap") / "segs-2025-03.json";
  std::string text = readFile(month);
  const std::string from = std::to_string(at(2025, 3, 10, 9));
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), std::to_string(at(2025, 3, 10, 9, 10)));
  test::rewriteInPlaceElsewhere(month, text);

  std::vector<std::string> after = expectSame("after the rewrite");
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  // every answer of the scope lap changed at once (its month view, summary
  // or forecast shows the import of 10 March); in "all" this PC's live time
  // covers it, so those answers stay
  EXPECT_EQ(changed, 8);
}

INSTANTIATE_TEST_SUITE_P(WatchedOrChecked, StateCacheTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Watched" : "Checked"; });

}  // namespace
}  // namespace tallox
