// The real program publishing to a real Mosquitto broker: its figures next to
// the state endpoint's, "offline" on an orderly exit and the last will after
// SIGKILL, a PC name with a dot, and the settings endpoints over HTTP.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <thread>

#include "core/json.h"
#include "ha/ha.h"
#include "store/segments.h"
#include "store/store.h"
#include "support/broker.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;
using test::at;
using test::Broker;
using test::RunningApp;
using test::Subscriber;
using test::TempDir;
using test::writeFile;

// A Wednesday morning: nothing of the fixture changes while the test runs but
// today's growing time.
constexpr const char* kPin = "2026-10-21T10:00:00";

// Each test gets its own broker and its own temporary folder; SetUp stops the test before any
// program starts when the broker did not come up, and prints the broker's log.
class ProgramBroker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker.ok()) << broker.log(); }

  // The program on a fixture folder, publishing to the broker.
  std::unique_ptr<RunningApp> start(const std::map<std::string, std::string>& env = {}) {
    // Direct publishing to the test broker on loopback with the prefix "tallox", so every topic
    // the program uses starts with tallox/ and the PC's folder name.
    Json ha = {{"enabled", true},  {"host", "127.0.0.1"}, {"port", broker.port()},
               {"mode", "direct"}, {"scope", "this"},     {"prefix", "tallox"}};
    // The program reads these settings from local.json under the key "ha"; the file is rewritten
    // on each start.
    writeFile(tmp / "local" / "local.json", dumpJSON(Json{{"ha", ha}}, 1));
    // Two October days before the pinned day: a live segment of eight and a half hours and an
    // imported one; the live one becomes 8 h once lunch is taken off, as checked below.
    Segs oct = {
        {at(2026, 10, 19, 8), at(2026, 10, 19, 16, 30), "live", ""},
        {at(2026, 10, 20, 7, 30), at(2026, 10, 20, 12, 15), "import", ""},
    };
    // One September day, outside the month shown, so that last month and the oldest part of the
    // days record are not empty.
    Segs sep = {{at(2026, 9, 22, 9), at(2026, 9, 22, 17, 45), "live", ""}};
    // Both PC folders get the same files: e2e-box is the PC the program runs as, and office-pc is
    // the folder the dotted name in APCNameWithADot maps to.
    for (const std::string& pc : {std::string("e2e-box"), std::string("office-pc")}) {
      writeFile(tmp / "data" / "pcs" / pc / "segs-2026-10.json",
                dumpJSON(segFileToJson(pc, oct), 1));
      writeFile(tmp / "data" / "pcs" / pc / "segs-2026-09.json",
                dumpJSON(segFileToJson(pc, sep), 1));
    }
    // The pinned clock goes in first and the caller's variables are merged over it, so a caller
    // could also override the pin.
    std::map<std::string, std::string> all = {{"TALLOX_TEST_NOW", kPin}};
    for (const auto& [k, v] : env) all[k] = v;
    auto app = std::make_unique<RunningApp>(tmp.path(), all);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // returns a value; callers check ok() again.
    EXPECT_TRUE(app->ok()) << app->problem();
    return app;
  }

  Broker broker;
  TempDir tmp;
};

TEST_F(ProgramBroker, FiguresMatchTheStateEndpoint) {
  // The subscriber is set up before the program starts so that it sees the first "online".
  Subscriber watch("127.0.0.1", broker.port(), {"tallox/e2e-box/#"});
  ASSERT_TRUE(watch.ok()) << watch.problem();
  auto app = start();
  ASSERT_TRUE(app->ok());
  auto status = watch.waitFor("tallox/e2e-box/status", "online", 20s);
  ASSERT_TRUE(status) << app->problem();
  // the first send follows the start at once, before today's segment has any
  // length: a test send a moment later carries today's start too
  std::this_thread::sleep_for(1500ms);
  // Forces a second send after the pause, so the retained state carries today's start and a
  // non-zero today.
  auto tested = app->post("/api/ha/test", "");
  ASSERT_TRUE(tested && tested->status == 200);
  // The retained record is read before the page. Today's time keeps growing between the two reads,
  // and the 0.02 h tolerance below allows 72 seconds of it.
  auto retained = test::retainedMessages("127.0.0.1", broker.port(), "tallox/e2e-box/#");
  Json page = app->getJson("/api/state?scope=this&month=2026-10");
  auto st = parseJSON(retained["tallox/e2e-box/state"]);
  auto ds = parseJSON(retained["tallox/e2e-box/days"]);
  ASSERT_TRUE(st && ds);
  const Json& sum = page["summary"];
  const Json& fc = page["forecast"];
  // figures that do not move while the test runs are equal
  EXPECT_EQ((*st)["yesterday"], hours(sum["yesterday"].get<int64_t>()));
  EXPECT_EQ((*st)["last_month"], hours(sum["lastMonth"].get<int64_t>()));
  EXPECT_EQ((*st)["fund_month"], hours(fc["fundSecs"].get<int64_t>()));
  EXPECT_EQ((*st)["remain_days"], fc["remainDays"]);
  // today's time grows by the seconds between the two reads
  for (auto [key, secs] : {std::pair{"today", sum["today"]}, std::pair{"week", sum["week"]},
                           std::pair{"month", sum["month"]}}) {
    EXPECT_NEAR((*st)[key].get<double>(), hours(secs.get<int64_t>()), 0.02) << key;
  }
  EXPECT_NEAR((*st)["remain"].get<double>(), hours(fc["needSecs"].get<int64_t>()), 0.02);
  EXPECT_NEAR((*st)["per_day"].get<double>(), hours(fc["perDaySecs"].get<int64_t>()), 0.02);
  EXPECT_NEAR((*st)["today_left"].get<double>(), hours(fc["todayLeftSecs"].get<int64_t>()), 0.02);
  EXPECT_EQ((*st)["running"], true);
  EXPECT_EQ((*st)["scope"], "E2E box");
  EXPECT_EQ((*st)["mode"], "office");
  // Only the minute is compared, since the seconds of the start depend on when the program came
  // up.
  EXPECT_EQ((*st)["today_start"].get<std::string>().substr(0, 16), "2026-10-21T10:00");
  // the days of October in the days record are the month view's days
  ASSERT_EQ((*ds)["days"].size(), 30u);
  EXPECT_EQ((*ds)["days"][0]["d"], "2026-09-21");
  EXPECT_EQ((*ds)["days"][29]["d"], "2026-10-20");
  std::map<std::string, double> byDate;
  for (const Json& d : (*ds)["days"]) byDate[d["d"].get<std::string>()] = d["h"].get<double>();
  int compared = 0;
  for (const Json& d : page["month"]["days"]) {
    auto it = byDate.find(d["date"].get<std::string>());
    // Month days outside the thirty-day record have nothing to compare with.
    if (it == byDate.end()) continue;
    EXPECT_EQ(it->second, hours(d["secs"].get<int64_t>())) << it->first;
    ++compared;
  }
  // Twenty of October's days fall inside the thirty-day record.
  EXPECT_EQ(compared, 20);
  EXPECT_EQ(byDate["2026-10-19"], 8);     // 8.5 h less lunch
  EXPECT_EQ(byDate["2026-09-22"], 8.25);  // 8.75 h less lunch
  // the state answer carries the publisher's status without its log
  EXPECT_EQ(page["haEnabled"], true);
  EXPECT_TRUE(page["ha"]["log"].is_null());
  // An orderly stop is expected to end with exit code 0.
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(ProgramBroker, OfflineOnExitAndTheWillAfterAKill) {
  Subscriber watch("127.0.0.1", broker.port(), {"tallox/e2e-box/status"});
  ASSERT_TRUE(watch.ok());
  {
    auto app = start();
    ASSERT_TRUE(watch.waitFor("tallox/e2e-box/status", "online", 20s));
    // Orderly stop first: the program itself publishes "offline" before it exits.
    EXPECT_EQ(app->stop(), 0);
    auto off = watch.waitFor("tallox/e2e-box/status", "offline", 10s);
    ASSERT_TRUE(off) << "an orderly exit says offline";
  }
  {
    auto app = start();
    ASSERT_TRUE(watch.waitFor("tallox/e2e-box/status", "online", 20s));
    // SIGKILL cannot be caught, so the program cannot say anything; the "offline" that follows can
    // only be the will the broker publishes when the connection is lost.
    app->program().signal(SIGKILL);
    app->program().wait(10000);
    ASSERT_TRUE(watch.waitFor("tallox/e2e-box/status", "offline", 20s))
        << "the broker publishes the will";
  }
}

TEST_F(ProgramBroker, APCNameWithADot) {
  // The dotted name becomes office-pc in topics and tallox_office_pc in ids, while the device name
  // keeps it as written.
  auto app = start({{"TALLOX_PC", "Office.PC"}});
  ASSERT_TRUE(app->ok());
  // Subscribing after the start still sees "online", because the status is retained and the broker
  // hands it to new subscribers.
  Subscriber watch("127.0.0.1", broker.port(), {"tallox/office-pc/status"});
  ASSERT_TRUE(watch.waitFor("tallox/office-pc/status", "online", 20s));
  auto got = test::retainedMessages("127.0.0.1", broker.port(), "homeassistant/#");
  // Nineteen discovery records, the count the publisher's log reports.
  EXPECT_EQ(got.size(), 19u);
  auto rec = parseJSON(got["homeassistant/sensor/tallox_office_pc/today/config"]);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["unique_id"], "tallox_office_pc_today");
  EXPECT_EQ((*rec)["state_topic"], "tallox/office-pc/state");
  EXPECT_EQ((*rec)["device"]["name"], "Tallox Office.PC");
  Json ha = app->getJson("/api/ha");
  EXPECT_EQ(ha["topic"], "tallox/office-pc");
  EXPECT_EQ(ha["entities"][0]["entity"], "sensor.tallox_office_pc_dnes");
}

TEST_F(ProgramBroker, SettingsAndTestOverHTTP) {
  auto app = start();
  ASSERT_TRUE(app->ok());
  // The host has spaces around it and the test send below still connects; the password is
  // non-ASCII, so it can be searched for exactly in the answer and in the file.
  Json form = {{"enabled", true},    {"host", " 127.0.0.1 "}, {"port", broker.port()},
               {"user", "tallox"},   {"password", "tajné"},   {"keepPassword", false},
               {"mode", "direct"},   {"wgConf", ""},          {"keepWG", false},
               {"name", "Kancelář"}, {"scope", "all"},        {"prefix", "tallox"}};
  auto saved = app->post("/api/ha", dumpJSON(form, -1));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  // The saved settings come back without the password.
  EXPECT_EQ(saved->body.find("tajné"), std::string::npos);
  auto tested = app->post("/api/ha/test", "");
  ASSERT_TRUE(tested);
  auto t = parseJSON(tested->body);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["status"]["state"], "ok") << tested->body;
  const Json& log = (*t)["status"]["log"];
  ASSERT_FALSE(log.empty());
  // substr(10) drops the time stamp at the start of the log line.
  EXPECT_EQ(log.back().get<std::string>().substr(10),
            "Hotovo – hodnoty odeslány do tallox/e2e-box/state");
  auto status = app->getJson("/api/ha/status");
  EXPECT_EQ(status["state"], "ok");
  EXPECT_EQ(status["via"], "přímo");
  auto state = parseJSON(test::retainedMessages("127.0.0.1", broker.port(),
                                                "tallox/e2e-box/state")["tallox/e2e-box/state"]);
  ASSERT_TRUE(state);
  // Scope "all" shows up in the state record as the all-PCs label, not as a PC name.
  EXPECT_EQ((*state)["scope"], "všechna PC");
  const std::string local = test::readFile(tmp / "local" / "local.json");
  // The settings file must not hold the password in clear; it holds a "sealed:" value instead.
  EXPECT_EQ(local.find("tajné"), std::string::npos) << "the password is stored sealed";
  EXPECT_NE(local.find("\"passEnc\": \"sealed:"), std::string::npos);
}

}  // namespace
}  // namespace tallox
