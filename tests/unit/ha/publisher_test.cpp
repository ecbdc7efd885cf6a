// The publisher without a broker: topics and ids, the slug, hours, the state
// and days payloads of a fixture, the discovery records checked against the
// rules Home Assistant's MQTT integration applies, the status log, the retry
// pause and the errors of the network path.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "core/i18n.h"
#include "core/localtime.h"
#include "ha/ha.h"
#include "projects/projects.h"
#include "stats/month.h"
#include "stats/summary.h"
#include "support/desk_store.h"
#include "tracker/tracker.h"

namespace tallox {
namespace {

using namespace std::chrono_literals;
using test::at;

// A loopback port on which nothing listens.
int closedPort() {
  // Binds a socket to port 0 on loopback so the kernel picks a free port, reads that port back
  // with getsockname, then closes the socket without listening, so a connect to the returned port
  // is refused.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Cuts both dial limits and the MQTT handshake and acknowledgement limits to 2 s, so a network
// path that fails ends within seconds.
PublisherLimits quickLimits() {
  PublisherLimits l;
  l.directDial = 2s;
  l.tunnelDial = 2s;
  l.mqtt.handshake = 2s;
  l.mqtt.ack = 2s;
  return l;
}

// Adds a Tracker and a Publisher on top of the DeskStoreTest store, and both read the same clock
// from `now`, so a test moves time for the store's open segments, the tracker and the publisher's
// status log at once.
class PubTest : public test::DeskStoreTest {
 protected:
  // The order matters: the base store comes first, then the tracker built on it, then the store's
  // hooks into the tracker, and the publisher last, because it is constructed from both the store
  // and the tracker.
  void SetUp() override {
    DeskStoreTest::SetUp();
    // The clock lambda reads the atomic `now`, and the last lambda reports the store's current
    // project mode, so setProjectMode takes effect without rebuilding the tracker.
    tr = std::make_unique<Tracker>(
        *st, [this] { return now.load(); }, InputFn{}, [this] { return st->ProjectMode(); });
    // the store reads the open segments as the program wires it
    st->setLiveFn([this] { return tr->Live(); });
    st->setLiveProjFn([this] { return tr->LiveProject(); });
    st->setPendingFn([this] { return tr->Pending(); });
    // The publisher gets the same clock, which is why its log lines are stamped with the fixture's
    // time, such as "15:00:00".
    pub = std::make_unique<Publisher>(
        *st, *tr, [this] { return now.load(); }, quickLimits());
  }
  // Teardown runs in the reverse order of setup: the publisher first, because it was constructed
  // from references to the tracker and the store, then the tracker, then the store.
  void TearDown() override {
    pub.reset();
    tr.reset();
    DeskStoreTest::TearDown();
  }
  // Reads the saved HA configuration, lets the caller change it, and saves it back. An ASSERT here
  // returns only from this helper.
  void configure(const std::function<void(HAConfig&)>& change) {
    HAConfig c = st->GetHAConfig();
    change(c);
    Error e = st->SaveHAConfig(c, false, false);
    ASSERT_FALSE(e) << e.message();
  }
  // On a parse failure it records the payload text as a test failure and returns an empty Json, so
  // the caller's lookups fail as checks instead of dereferencing nothing.
  Json parsed(const std::string& payload) {
    auto j = parseJSON(payload);
    EXPECT_TRUE(j) << payload;
    return j ? *j : Json();
  }
  // Both payloads are built from the configuration as it is saved at the moment of the call, so
  // settings saved earlier in a test are reflected.
  Json state() { return parsed(pub->statePayload(st->GetHAConfig())); }
  Json days() { return parsed(pub->daysPayload(st->GetHAConfig())); }
  std::string createProject(const std::string& name, double rate, const std::string& currency) {
    Project p;
    p.Name = name;
    p.Rate = rate;
    p.Currency = currency;
    auto saved = SaveProject(*st, p);
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? saved->ID : "";
  }
  // Sets the PC mode to "projects", which the tracker sees through the project-mode lambda given
  // in SetUp.
  void setProjectMode() {
    auto r = st->UpdatePCSettings([](LocalFile& f) { f.PC.Mode = "projects"; });
    ASSERT_TRUE(r);
  }

  // The value 2025-03-12 15:00 is the source of the "15:00:00" stamps and of the today, yesterday
  // and week boundaries in the payload tests.
  std::atomic<int64_t> now{
      at(2025, 3, 12, 15, 0, 0)};  // a Wednesday; read by the publisher's tasks
  std::unique_ptr<Tracker> tr;
  std::unique_ptr<Publisher> pub;
};

// The prefix loses its outer slashes and its doubled ones ("//home/tallox//" becomes
// "home/tallox"). A dot in the PC name becomes "-" in the base topic and "_" in the node id. The
// node id is "tallox_" plus the PC name and ignores the prefix. Discovery topics always sit under
// "homeassistant/".
TEST(HATopics, BaseNodeAndDiscoveryTopic) {
  struct Case {
    const char* prefix;
    const char* pc;
    const char* base;
    const char* node;
  };
  for (const Case& c :
       {Case{"/tallox/", "office.pc", "tallox/office-pc", "tallox_office_pc"},
        Case{"tallox", "desk", "tallox/desk", "tallox_desk"},
        Case{"//home/tallox//", "my-pc.v2", "home/tallox/my-pc-v2", "tallox_my_pc_v2"}}) {
    HAConfig cfg;
    cfg.Prefix = c.prefix;
    cfg.Name = "Tallox";
    EXPECT_EQ(topicBase(cfg, c.pc), c.base);
    EXPECT_EQ(nodeID(c.pc), c.node);
    auto msgs = discoveryMessages(cfg, c.pc);
    // Index 0 is the "today" sensor and index 8 the "running" binary sensor, the same positions
    // Entities uses.
    ASSERT_EQ(msgs.size(), 19u);
    EXPECT_EQ(msgs[0].topic, std::string("homeassistant/sensor/") + c.node + "/today/config");
    EXPECT_EQ(msgs[8].topic,
              std::string("homeassistant/binary_sensor/") + c.node + "/running/config");
  }
}

// Czech letters fold to ASCII, while other non-ASCII letters act as separators: "Ölmühle 2" loses
// the leading Ö and turns ü into "_", giving "lm_hle_2". Runs of separators collapse into one "_",
// edge separators are dropped, and input with no letters or digits gives "".
TEST(HATopics, Slugify) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"Zbývá do fondu", "zbyva_do_fondu"}, Case{"Tallox PC-1", "tallox_pc_1"},
        Case{"  --Šťastný  Ňouma!! ", "stastny_nouma"},
        Case{"ŽLUŤOUČKÝ kůň ÚPĚL ĎÁBELSKÉ ÓDY", "zlutoucky_kun_upel_dabelske_ody"},
        Case{"Ölmühle 2", "lm_hle_2"}, Case{"---", ""}, Case{"", ""}}) {
    EXPECT_EQ(slugify(c.in), c.out) << c.in;
  }
}

// Each entity id is the component, then the slug of the config name, then the slug of the
// localized entity name. With the default Czech, "Dnes" gives "sensor.tallox_desk_dnes"; after
// switching to English, the same entity becomes "sensor.tallox_desk_today".
TEST(HATopics, EntityIdsInBothLanguages) {
  HAConfig cfg;
  cfg.Name = "Tallox Desk";
  auto cs = Entities(cfg);
  ASSERT_EQ(cs.size(), 19u);
  EXPECT_EQ(cs[0].entity, "sensor.tallox_desk_dnes");
  EXPECT_EQ(cs[0].name, "Dnes");
  EXPECT_EQ(cs[8].entity, "binary_sensor.tallox_desk_pc_bezi");
  EXPECT_EQ(cs[10].entity, "sensor.tallox_desk_zbyva_do_fondu");
  // The language is reset before the English checks run, so a failing expectation cannot leave
  // English set for later tests.
  setLang("en");
  auto en = Entities(cfg);
  resetLangForTest();
  EXPECT_EQ(en[0].entity, "sensor.tallox_desk_today");
  EXPECT_EQ(en[9].entity, "sensor.tallox_desk_working_days_left");
  EXPECT_EQ(en[18].name, "Projects today");
}

// Seconds become hours rounded to two decimals, with trailing zeros dropped. 26982 s is 7.495 h
// and prints "7.5"; 18 s is 0.005 h and rounds up to 0.01, and −18 s to −0.01; 17 s rounds to 0;
// 3617 s is 1.0047 h, giving "1"; 3618 s is 1.005 h, giving "1.01".
TEST(HATopics, Hours) {
  struct Case {
    int64_t secs;
    const char* json;
  };
  for (const Case& c : {Case{26982, "7.5"}, Case{27000, "7.5"}, Case{28800, "8"}, Case{900, "0.25"},
                        Case{18, "0.01"}, Case{17, "0"}, Case{-18, "-0.01"}, Case{0, "0"},
                        Case{3599, "1"}, Case{3617, "1"}, Case{3618, "1.01"}}) {
    EXPECT_EQ(dumpJSON(Json(hours(c.secs)), -1), c.json) << c.secs;
  }
}

// shortErr keeps the text after the last ": " when that tail is at most 77 characters. "…1883:
// connect: connection refused" ends as "connection refused", a 78-character tail keeps the whole
// message, and "a:b" has no ": ", so it stays as it is.
TEST(HAPath, ShortErrSame24AndConfigKey) {
  const std::string tail77(77, 'x'), tail78(78, 'x');
  struct Err {
    std::string in, out;
  };
  for (const Err& c :
       {Err{"dial tcp 10.0.0.2:1883: connect: connection refused", "connection refused"},
        Err{"no colon here", "no colon here"}, Err{"a: " + tail77, tail77},
        Err{"a: " + tail78, "a: " + tail78}, Err{"a:b", "a:b"}}) {
    EXPECT_EQ(shortErr(Error(c.in)), c.out) << c.in;
  }

  struct Net {
    const char* a;
    const char* b;
    bool same;
  };
  // same24 is true only for two IPv4 addresses in one /24. An IPv4-mapped IPv6 address counts as
  // IPv4, and two IPv6 addresses are never equal here, even with the same prefix.
  for (const Net& c :
       {Net{"192.168.1.10", "192.168.1.200", true}, Net{"192.168.1.10", "192.168.2.10", false},
        Net{"::ffff:192.168.1.10", "192.168.1.7", true}, Net{"fd00::1", "fd00::2", false},
        Net{"10.0.0.1", "fd00::1", false}}) {
    auto a = platform::parseIP(c.a), b = platform::parseIP(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(same24(*a, *b), c.same) << c.a << " " << c.b;
  }
  // parseIP accepts only literal addresses, so a host name or trailing characters fail.
  EXPECT_FALSE(platform::parseIP("broker.home"));
  EXPECT_FALSE(platform::parseIP("192.168.1.010x"));

  HAConfig cfg;
  cfg.Host = "192.168.1.10";
  cfg.Port = 1883;
  cfg.User = "u";
  cfg.Password = "p";
  cfg.Mode = "auto";
  cfg.Prefix = "tallox";
  // The key is 16 hex characters.
  const std::string key = configKey(cfg);
  EXPECT_EQ(key, "dcda41792b682633");  // SHA-256 of "192.168.1.10|1883|u|p|auto||tallox"
  // Each of these seven fields changes the key when changed alone.
  const std::vector<std::function<void(HAConfig&)>> changing = {
      [](HAConfig& c) { c.Host = "192.168.1.11"; },
      [](HAConfig& c) { c.Port = 1884; },
      [](HAConfig& c) { c.User = "v"; },
      [](HAConfig& c) { c.Password = "q"; },
      [](HAConfig& c) { c.Mode = "wg"; },
      [](HAConfig& c) { c.WGConf = "[Interface]"; },
      [](HAConfig& c) { c.Prefix = "ha"; }};
  for (const auto& change : changing) {
    HAConfig c = cfg;
    change(c);
    EXPECT_NE(configKey(c), key);
  }
  // Enabled, Scope, Name and HomeMAC are not part of the key, so changing them leaves it as it
  // was.
  HAConfig same = cfg;
  same.Enabled = true;
  same.Scope = "all";
  same.Name = "Other";
  same.HomeMAC = "02:00:00:00:00:01";
  EXPECT_EQ(configKey(same), key);
}

// The keys that Home Assistant's MQTT sensor and binary sensor accept in a
// discovery record (those this program uses), and the unit and state class
// rules of the device classes it uses.
void checkDiscoveryRules(const std::vector<HAMessage>& msgs, const Json& statePayload,
                         const Json& daysPayload) {
  // The captured component (sensor or binary_sensor) chooses which set of allowed keys applies to
  // the record.
  const std::regex topicRe(
      "^homeassistant/(sensor|binary_sensor)/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$");
  const std::set<std::string> sensorKeys = {"name",
                                            "unique_id",
                                            "device",
                                            "icon",
                                            "device_class",
                                            "state_topic",
                                            "value_template",
                                            "unit_of_measurement",
                                            "state_class",
                                            "suggested_display_precision",
                                            "json_attributes_topic",
                                            "json_attributes_template"};
  const std::set<std::string> binaryKeys = {"name",       "unique_id",    "device",
                                            "icon",       "device_class", "state_topic",
                                            "payload_on", "payload_off"};
  const std::set<std::string> durationUnits = {"d", "h", "min", "s", "ms"};
  const std::set<std::string> stateClasses = {"measurement", "total", "total_increasing"};
  const std::regex rfc3339("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$");
  // The first group is the payload key the template reads. An optional tail before the closing
  // braces allows filters such as the "else None" fallback.
  const std::regex valueTemplate("^\\{\\{ value_json\\.([a-z_0-9]+)( .*)? \\}\\}$");
  // Collects unique_id across every record. The final count of 19 proves that no id repeats and
  // that none is missing.
  std::set<std::string> uniqueIds;
  for (const HAMessage& m : msgs) {
    SCOPED_TRACE(m.topic);
    std::smatch tm;
    ASSERT_TRUE(std::regex_match(m.topic, tm, topicRe));
    // Parsing and ordering do not depend on the component; only the key set and the later branches
    // do.
    const bool binary = tm[1] == "binary_sensor";
    auto parsed = parseJSON(m.payload);
    ASSERT_TRUE(parsed);
    const Json& r = *parsed;
    // keys in sorted order, each one a key of the component's schema
    std::string last;
    // `last` starts empty, so the first key passes as long as it is non-empty, and each later key
    // must sort strictly after the one before it.
    for (auto it = r.begin(); it != r.end(); ++it) {
      EXPECT_LT(last, it.key());
      last = it.key();
      EXPECT_TRUE((binary ? binaryKeys : sensorKeys).count(it.key())) << it.key();
    }
    EXPECT_FALSE(r.value("name", "").empty());
    EXPECT_TRUE(uniqueIds.insert(r.value("unique_id", "")).second) << "unique_id repeats";
    ASSERT_TRUE(r.contains("device"));
    ASSERT_TRUE(r["device"]["identifiers"].is_array());
    EXPECT_FALSE(r["device"]["identifiers"].empty());
    EXPECT_TRUE(r["device"]["identifiers"][0].is_string());
    EXPECT_TRUE(std::regex_match(r.value("icon", ""), std::regex("^mdi:[a-z0-9-]+$")));
    ASSERT_TRUE(r.contains("state_topic"));
    const std::string dc = r.value("device_class", "");
    // A binary sensor must be the running class, with online/offline payloads on a "/status"
    // topic. The continue skips the unit, template and payload checks, which apply only to
    // sensors.
    if (binary) {
      EXPECT_EQ(dc, "running");
      EXPECT_EQ(r.value("payload_on", ""), "online");
      EXPECT_EQ(r.value("payload_off", ""), "offline");
      EXPECT_TRUE(r["state_topic"].get<std::string>().ends_with("/status"));
      continue;
    }
    if (r.contains("suggested_display_precision")) {
      EXPECT_TRUE(r["suggested_display_precision"].is_number_integer());
      EXPECT_GE(r["suggested_display_precision"].get<int>(), 0);
    }
    // A state class is accepted only together with a unit, because Home Assistant treats it as a
    // sign of a numeric sensor.
    if (r.contains("state_class")) {
      EXPECT_TRUE(stateClasses.count(r["state_class"].get<std::string>()));
      EXPECT_TRUE(r.contains("unit_of_measurement")) << "a state class needs a numeric sensor";
    }
    // Duration needs one of the listed units, timestamp must have neither a unit nor a state
    // class, and monetary needs a three-letter currency code with the total class. Any other
    // non-empty device class fails.
    if (dc == "duration") {
      ASSERT_TRUE(r.contains("unit_of_measurement"));
      EXPECT_TRUE(durationUnits.count(r["unit_of_measurement"].get<std::string>()));
    } else if (dc == "timestamp") {
      EXPECT_FALSE(r.contains("unit_of_measurement"));
      EXPECT_FALSE(r.contains("state_class"));
    } else if (dc == "monetary") {
      EXPECT_TRUE(std::regex_match(r.value("unit_of_measurement", ""), std::regex("^[A-Z]{3}$")));
      EXPECT_EQ(r.value("state_class", ""), "total");
    } else {
      EXPECT_EQ(dc, "") << "a device class this check does not know";
    }
    // the value the template takes from the payload has the type the sensor needs
    std::smatch vm;
    const std::string tmpl = r.value("value_template", "");
    ASSERT_TRUE(std::regex_match(tmpl, vm, valueTemplate)) << tmpl;
    // Records whose state topic ends in "/days" are checked against the days payload; all the
    // others are checked against the state payload.
    const bool fromDays = r["state_topic"].get<std::string>().ends_with("/days");
    const Json& src = fromDays ? daysPayload : statePayload;
    ASSERT_TRUE(src.contains(vm[1].str())) << vm[1];
    const Json& v = src[vm[1].str()];
    // A sensor with a unit must read a JSON number, not a string that looks like one.
    if (r.contains("unit_of_measurement")) {
      EXPECT_TRUE(v.is_number()) << vm[1];
    }
    if (dc == "timestamp") {
      ASSERT_TRUE(v.is_string());
      const std::string text = v.get<std::string>();
      // an empty today_start renders None (unknown) through the template
      if (text.empty()) {
        EXPECT_NE(tmpl.find("else None"), std::string::npos);
      } else {
        EXPECT_TRUE(std::regex_match(text, rfc3339)) << text;
      }
    }
    if (r.contains("json_attributes_topic")) {
      EXPECT_EQ(r["json_attributes_topic"], r["state_topic"]);
      EXPECT_NE(r.value("json_attributes_template", "").find("| tojson"), std::string::npos);
    }
  }
  EXPECT_EQ(uniqueIds.size(), 19u);
}

TEST_F(PubTest, DiscoveryRecordsPassHomeAssistantRules) {
  // One segment today, 8:00–10:00, gives today_start a value, so the timestamp branch checks the
  // RFC 3339 form.
  add({{at(2025, 3, 12, 8), at(2025, 3, 12, 10), "live", ""}});
  for (const char* lang : {"cs", "en"}) {
    SCOPED_TRACE(lang);
    setLang(lang);
    HAConfig cfg = st->GetHAConfig();
    checkDiscoveryRules(discoveryMessages(cfg, st->pc()), state(), days());
    auto first = parseJSON(discoveryMessages(cfg, st->pc())[0].payload);
    EXPECT_EQ((*first)["device"]["name"], "Tallox desk");
    EXPECT_EQ((*first)["device"]["manufacturer"], "QUINDAR");
    EXPECT_EQ((*first)["device"]["sw_version"], "1.2.0");
    EXPECT_EQ((*first)["device"]["model"],
              std::string(lang) == "en" ? "Tallox – PC work time" : "Tallox – pracovní doba PC");
  }
  resetLangForTest();
  // a day without work: today_start empty, still within the rules
  now = at(2025, 3, 13, 7);
  checkDiscoveryRules(discoveryMessages(st->GetHAConfig(), st->pc()), state(), days());
  EXPECT_EQ(state()["today_start"], "");
}

// With a 30-minute lunch and an 11:00–12:30 window, a day loses the lunch only when its work
// reaches into the window.
TEST_F(PubTest, StatePayloadOfAFixtureMonth) {
  Settings s = st->GetSettings();
  s.LunchMinutes = 30;
  s.LunchFrom = "11:00";
  s.LunchTo = "12:30";
  ASSERT_FALSE(st->SaveSettings(s));
  add({
      {at(2025, 2, 3, 9), at(2025, 2, 3, 17), "live", ""},          // last month: 8 h − lunch
      {at(2025, 3, 10, 8), at(2025, 3, 10, 16, 30), "live", ""},    // Monday 8.5 h − lunch
      {at(2025, 3, 11, 8), at(2025, 3, 11, 13), "import", ""},      // yesterday 5 h − lunch
      {at(2025, 3, 12, 7, 45), at(2025, 3, 12, 10), "manual", ""},  // today, before the window
  });
  // The figures come from these segments: Feb 3 is 8 − 0.5 = 7.5; Mar 10 is 8.5 − 0.5 = 8; Mar 11
  // is 5 − 0.5 = 4.5; today is 7:45–10:00 = 2.25, with no deduction. The week from Monday is 8 +
  // 4.5 + 2.25 = 14.75, and the month holds the same three days.
  Json j = state();
  EXPECT_EQ(j["today"], 2.25);
  EXPECT_EQ(j["yesterday"], 4.5);
  EXPECT_EQ(j["week"], 14.75);
  EXPECT_EQ(j["month"], 14.75);
  EXPECT_EQ(j["last_month"], 7.5);
  // Timestamps are local time with their offset, and "updated" is the fixture's `now`.
  EXPECT_EQ(j["today_start"], "2025-03-12T07:45:00+01:00");
  EXPECT_EQ(j["updated"], "2025-03-12T15:00:00+01:00");
  // The tracker was never started in this test, so nothing is running.
  EXPECT_EQ(j["running"], false);
  EXPECT_EQ(j["scope"], "desk");
  EXPECT_EQ(j["mode"], "office");
  // the month's figures are those of the page's month view
  MonthView m = buildMonth(*st, "this", 2025, 3, now, 8);
  Forecast fc = ForecastOf(m);
  EXPECT_EQ(j["fund_month"], hours(m.FundSecs));
  EXPECT_EQ(j["fund_month"], 168);  // 21 working days in March 2025
  EXPECT_EQ(j["remain_days"], fc.RemainDays);
  EXPECT_EQ(j["remain"], hours(fc.NeedSecs));
  EXPECT_EQ(j["per_day"], hours(fc.PerDaySecs));
  EXPECT_EQ(j["today_left"], hours(fc.TodayLeftSecs));
  EXPECT_EQ(j["over"], 0);
  // keys sorted by the writer
  std::string last;
  for (auto it = j.begin(); it != j.end(); ++it) {
    EXPECT_LT(last, it.key());
    last = it.key();
  }
  // nothing worked on projects
  EXPECT_EQ(j["project"], "Nic");
  EXPECT_EQ(j["projects"], Json::array());
  EXPECT_EQ(j["projects_today"], 0);
  EXPECT_EQ(j["project_amount"], "");
  setLang("en");
  EXPECT_EQ(state()["project"], "None");
  resetLangForTest();
}

// A fund of 0.5 h a day is far below the 10-hour days added here, so the remaining need turns
// negative.
TEST_F(PubTest, TimeBeyondTheFundIsOver) {
  Settings s = st->GetSettings();
  s.HoursPerDay = 0.5;
  ASSERT_FALSE(st->SaveSettings(s));
  for (int d = 3; d <= 11; ++d) add({{at(2025, 3, d, 8), at(2025, 3, d, 18), "live", ""}});
  Json j = state();
  // remain is clamped at 0, and over carries the overrun as positive hours, taken from the negated
  // NeedSecs of the same month view.
  EXPECT_EQ(j["remain"], 0);
  EXPECT_GT(j["over"].get<double>(), 0);
  MonthView m = buildMonth(*st, "this", 2025, 3, now, 0.5);
  EXPECT_EQ(j["over"], hours(-ForecastOf(m).NeedSecs));
}

TEST_F(PubTest, ProjectFigures) {
  setProjectMode();
  const std::string web = createProject("Web", 850, "Kč");
  const std::string free = createProject("Volno", 0, "");
  ASSERT_FALSE(AddProjSegs(*st, web,
                           {{at(2025, 3, 12, 8), at(2025, 3, 12, 9, 30), "live", ""},
                            {at(2025, 3, 3, 8), at(2025, 3, 3, 10), "live", ""}}));
  ASSERT_FALSE(
      AddProjSegs(*st, free, {{at(2025, 3, 12, 10), at(2025, 3, 12, 10, 45), "live", ""}}));
  // The tracker starts on Web at 15:00, so the running segment has no length yet and project_today
  // is still 1.5.
  tr->Start(false);
  tr->SetActive(web);
  Json j = state();
  EXPECT_EQ(j["mode"], "projects");
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["project"], "Web");
  EXPECT_EQ(j["project_today"], 1.5);
  EXPECT_EQ(j["project_total"], 3.5);
  EXPECT_EQ(j["project_amount"], "2 975,00 Kč");
  EXPECT_EQ(j["projects_today"], 2.25);
  ASSERT_EQ(j["projects"].size(), 2u);
  for (const Json& p : j["projects"]) EXPECT_EQ(p.size(), 3u);  // name, today, total

  // the projects with time today, in the order and with the figures of
  // ProjectStats: the built-in one first, archived ones last, newer first
  const std::string old = createProject("Starý", 100, "EUR");
  // The archived project has half an hour today, so it is listed. "Nic dnes" has no time today and
  // is left out. The office project gets one hour early today.
  ASSERT_FALSE(AddProjSegs(*st, old,
                           {{at(2025, 3, 12, 11), at(2025, 3, 12, 11, 30), "live", ""},
                            {at(2024, 5, 2, 8), at(2024, 5, 2, 16), "live", ""}}));
  Project archived = *ProjectByID(*st, old);
  archived.Archived = true;
  ASSERT_TRUE(SaveProject(*st, archived));
  createProject("Nic dnes", 500, "Kč");
  ASSERT_FALSE(
      AddProjSegs(*st, kOfficeProject, {{at(2025, 3, 12, 6), at(2025, 3, 12, 7), "live", ""}}));
  // Twenty ticks of 30 s add 600 s to the running Web segment.
  for (int i = 0; i < 20; ++i) {  // ten minutes of ticks
    now += 30;
    tr->Tick();
  }
  j = state();
  Json want = Json::array();
  int64_t sum = 0;
  // The expected list is ProjectStats filtered to projects with time today, and its TodaySecs also
  // give the expected projects_today sum.
  for (const ProjectStat& p : ProjectStats(*st, now, web)) {
    if (p.TodaySecs <= 0) continue;
    want.push_back(
        Json{{"name", p.Name}, {"today", hours(p.TodaySecs)}, {"total", hours(p.TotalSecs)}});
    sum += p.TodaySecs;
  }
  EXPECT_EQ(j["projects"], want);
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want[0]["name"], "Práce (Office)");
  EXPECT_EQ(want[3]["name"], "Starý");
  EXPECT_EQ(j["projects_today"], hours(sum));
  EXPECT_EQ(j["project_today"], hours(5400 + 600));  // the running segment grew by 10 minutes
  // a project without a rate has no amount, also when it is the active one
  tr->SetActive(free);
  EXPECT_EQ(state()["project_amount"], "");
  EXPECT_EQ(state()["project"], "Volno");
  tr->Stop();
}

TEST_F(PubTest, DaysPayloadAcrossTheLongDay) {
  // The 30 days shown end with the day before today: with now on Nov 1, they run from Oct 2 to Oct
  // 31. That leaves out both the Oct 1 segment and today's segment.
  now = at(2025, 11, 1, 12);
  Settings s = st->GetSettings();
  s.LunchMinutes = 0;
  ASSERT_FALSE(st->SaveSettings(s));
  add({
      {at(2025, 10, 26, 0), at(2025, 10, 26, 3), "live", ""},         // the 25-hour day: 4 h
      {at(2025, 10, 2, 8), at(2025, 10, 2, 15, 29, 42), "live", ""},  // the first of the 30 days
      {at(2025, 10, 1, 8), at(2025, 10, 1, 16), "live", ""},          // 31 days ago: outside
      {at(2025, 11, 1, 8), at(2025, 11, 1, 11), "live", ""},          // today: outside
  });
  // The total counts only the days in the window: Oct 2 has 7.5 h and Oct 26 has 4 h, which gives
  // 11.5.
  Json j = days();
  ASSERT_EQ(j["days"].size(), 30u);
  EXPECT_EQ(j["days"][0]["d"], "2025-10-02");
  // 8:00–15:29:42 is 26982 s, or 7.495 h, which rounds to 7.5.
  EXPECT_EQ(j["days"][0]["h"], 7.5);  // 7 h 29 min 42 s
  EXPECT_EQ(j["days"][29]["d"], "2025-10-31");
  EXPECT_EQ(j["days"][24]["d"], "2025-10-26");
  EXPECT_EQ(j["days"][24]["h"], 4);
  EXPECT_EQ(j["total"], 11.5);
  // The raw text starts with the "days" array, and each day's "d" comes before its "h".
  EXPECT_EQ(pub->daysPayload(st->GetHAConfig()).substr(0, 27), "{\"days\":[{\"d\":\"2025-10-02\",");
  // the lunch deduction applies to each day
  s.LunchMinutes = 30;
  // The new lunch window is 10:00–11:30. Oct 2 reaches into it; the night work of Oct 26 does not.
  s.LunchFrom = "10:00";
  s.LunchTo = "11:30";
  ASSERT_FALSE(st->SaveSettings(s));
  EXPECT_EQ(days()["days"][0]["h"], 7);   // 26 982 s − 1 800 s = 25 182 s
  EXPECT_EQ(days()["days"][24]["h"], 4);  // the night's work is outside the window
}

// Each failed direct cycle writes two log lines, "connecting" and "Chyba: …". A regular cycle
// waits 120 s after the last error, while a forced cycle ignores that pause.
TEST_F(PubTest, FailedSendsPauseTheRegularCyclesAndTheLogKeepsSixtyLines) {
  // Nothing listens on this port, so the connect is refused at once and the cycle stays within the
  // quick limits.
  const int closed = closedPort();
  configure([&](HAConfig& c) {
    c.Enabled = true;
    c.Host = "127.0.0.1";
    c.Port = closed;
    c.Mode = "direct";
  });
  // A regular cycle still sends here, because there has been no earlier error.
  pub->cycle(false);
  HAStatus s = pub->Status();
  EXPECT_EQ(s.State, "error");
  const std::string addr = "127.0.0.1:" + std::to_string(closed);
  // The message carries the address and the system's error text, plus advice to try the built-in
  // WireGuard.
  EXPECT_EQ(s.Msg, "MQTT server " + addr +
                       " není dostupný přímo (Connection refused). Jsi v domácí síti nebo ve VPN? "
                       "Jinak zvol „Přes vestavěný WireGuard“.");
  // Each log line is the time as HH:MM:SS, two spaces and then the text.
  ASSERT_EQ(s.Log.size(), 2u);
  EXPECT_EQ(s.Log[0], "15:00:00  Připojuji přímo na " + addr + " …");
  EXPECT_EQ(s.Log[1], "15:00:00  Chyba: " + s.Msg);
  EXPECT_EQ(s.Via, "");
  EXPECT_EQ(s.LastOK, 0);

  now += 60;  // a regular cycle within two minutes does nothing
  pub->cycle(false);
  EXPECT_EQ(pub->Status().Log.size(), 2u);
  pub->cycle(true);  // a kick sends at once
  EXPECT_EQ(pub->Status().Log.size(), 4u);
  // 15:01:00 + 119 s is 15:02:59, one second short of 120 s after the forced error at 15:01:00.
  // The pause is counted from the last error, not from the first one.
  now += 119;
  pub->cycle(false);
  EXPECT_EQ(pub->Status().Log.size(), 4u);
  now += 1;  // two minutes after the last error
  pub->cycle(false);
  EXPECT_EQ(pub->Status().Log.size(), 6u);

  // These are forced cycles at 15:03:01 through 15:03:40, each adding two lines.
  for (int i = 0; i < 40; ++i) {
    now += 1;
    pub->cycle(true);
  }
  s = pub->Status();
  // 6 + 40 × 2 = 86 lines were written. The log keeps the newest 60, which are the two lines of
  // each of the last 30 cycles, from 15:03:11 on.
  ASSERT_EQ(s.Log.size(), 60u);
  EXPECT_EQ(s.Log.front().substr(0, 8), "15:03:11");  // the 21st of the 40 forced cycles
  EXPECT_EQ(s.Log.back().substr(0, 8), "15:03:40");
  EXPECT_NE(s.Log.back().find("Chyba: "), std::string::npos);
}

// Status stays "off" with "Vypnuto" while publishing is disabled, and also when it is enabled but
// has no host.
TEST_F(PubTest, OffAndTestWithoutAHost) {
  pub->cycle(true);
  EXPECT_EQ(pub->Status().State, "off");
  EXPECT_EQ(pub->Status().Msg, "Vypnuto");
  configure([](HAConfig& c) { c.Enabled = true; });  // no host: still off
  pub->cycle(true);
  EXPECT_EQ(pub->Status().State, "off");

  // Test checks for a host before any network step, so it returns an error with an empty log.
  HAStatus t = pub->Test();
  EXPECT_EQ(t.State, "error");
  EXPECT_EQ(t.Msg, "Vyplň adresu MQTT serveru.");
  EXPECT_TRUE(t.Log.empty()) << "nothing touched the network";
  // With the second argument true, an empty log is written as null. Fields keep the order state,
  // msg, via, lastOK, log rather than being sorted.
  Json j = toJson(t, true);
  EXPECT_TRUE(j["log"].is_null());
  EXPECT_EQ(dumpJSON(j, -1),
            "{\"state\":\"error\",\"msg\":\"Vyplň adresu MQTT serveru.\",\"via\":\"\",\"lastOK\":0,"
            "\"log\":null}");
}

// Every case ends in an error before anything is sent to a broker. A mode other than "direct" or
// "auto" goes through the tunnel, and "auto" with a host name also chooses the tunnel and logs
// why.
TEST_F(PubTest, TunnelPathWithoutATunnel) {
  const std::string wgText =
      "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = "
      "10.8.0.5/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
      "Endpoint = home.example.net:51820\n";
  struct Case {
    const char* what;
    const char* host;
    const char* mode;
    std::string wg;
    std::vector<std::string> log;  // after the time stamp
  };
  // A configuration of only whitespace counts as missing. "[Interface]" alone fails because it has
  // no PrivateKey. The last case cuts the Endpoint before ":51820", so it has no port and cannot
  // be resolved.
  const Case cases[] = {
      {"always the tunnel, none configured",
       "192.168.1.10",
       "wg",
       "",
       {"Chyba: Chybí konfigurace WireGuard – vlož ji v nastavení Home Assistant."}},
      {"any other mode is the tunnel",
       "192.168.1.10",
       "vpn",
       "  \n ",
       {"Chyba: Chybí konfigurace WireGuard – vlož ji v nastavení Home Assistant."}},
      {"a host name in the automatic mode",
       "broker.home",
       "auto",
       "",
       {"Automaticky: adresa serveru není IP – použije se vestavěný WireGuard",
        "Chyba: Chybí konfigurace WireGuard – vlož ji v nastavení Home Assistant."}},
      {"a stored configuration that does not parse",
       "192.168.1.10",
       "wg",
       "[Interface]\n",
       {"Chyba: WireGuard konfigurace: v konfiguraci chybí [Interface] PrivateKey"}},
      // the built-in tunnel itself (no test stand-in): its endpoint cannot be
      // resolved, which needs no network to find out
      {"an endpoint without a port",
       "192.168.1.10",
       "wg",
       wgText.substr(0, wgText.find(":51820")) + "\n",
       {"WireGuard: startuji tunel na home.example.net (adresa 10.8.0.5) …",
        "Chyba: WireGuard: nelze přeložit Endpoint home.example.net: missing port in address"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure([&](HAConfig& h) {
      h.Enabled = true;
      h.Host = c.host;
      h.Mode = c.mode;
      h.WGConf = c.wg;
    });
    HAStatus s = pub->Test();
    EXPECT_EQ(s.State, "error");
    ASSERT_EQ(s.Log.size(), c.log.size());
    // substr(10) drops the "HH:MM:SS" stamp and its two spaces, which are 8 + 2 characters.
    for (size_t i = 0; i < c.log.size(); ++i) EXPECT_EQ(s.Log[i].substr(10), c.log[i]);
  }
}

// A loopback server that is no MQTT broker: it answers every connection with
// `answer` (nothing when empty), then closes it or keeps it open until the
// server ends.
class BadServer {
 public:
  // Binds port 0 on loopback and reads back the chosen port before starting the accept thread, so
  // `port` is set once the constructor returns.
  BadServer(std::string answer, bool close) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 4);
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The thread handles one connection at a time: it reads once, sends the answer and then closes
    // or keeps the connection.
    task_ = std::thread([this, answer, close] {
      for (;;) {
        int fd = ::accept(lfd_, nullptr, nullptr);
        // accept fails once the destructor shuts the listening socket down, and that ends the
        // thread.
        if (fd < 0) return;
        char buf[512];
        (void)::recv(fd, buf, sizeof buf, 0);  // the CONNECT
        if (!answer.empty()) (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (close) {
          ::close(fd);
        } else {
          // `open_` is written only by this thread and read only after the join, so it needs no
          // lock.
          open_.push_back(fd);
        }
      }
    });
  }
  // Shutting the listening socket down first wakes the blocked accept, so join can return. Kept
  // connections are closed only after the thread has ended.
  ~BadServer() {
    ::shutdown(lfd_, SHUT_RDWR);
    task_.join();
    ::close(lfd_);
    for (int fd : open_) ::close(fd);
  }
  int port = 0;

 private:
  int lfd_;
  std::thread task_;
  std::vector<int> open_;
};

TEST_F(PubTest, BadBrokersGetTheirMessageAndNobodyWaitsOnThem) {
  PublisherLimits l = quickLimits();
  // With a 1.5 s handshake limit, the silent server fails with a timeout within the test.
  l.mqtt.handshake = 1500ms;
  // The new publisher replaces the one built in SetUp, which is destroyed by this assignment.
  pub = std::make_unique<Publisher>(
      *st, *tr, [this] { return now.load(); }, l);
  const std::string http =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n400 Bad Request";
  struct Case {
    const char* what;
    std::string answer;
    bool close;
    const char* msg;
  };
  // An HTTP reply is reported as an unexpected answer. Three bytes followed by a close are
  // reported as EOF. Silence is reported as a timeout once the handshake limit runs out.
  const Case cases[] = {
      {"garbage", http, false, "MQTT: neočekávaná odpověď – je to opravdu MQTT server?"},
      {"closed mid-packet", std::string("\x20\x02\x00", 3), true, "MQTT: server neodpověděl (EOF)"},
      {"never answers", "", false, "MQTT: server neodpověděl (i/o timeout)"},
  };
  // A running segment lets the later Tick and the final check show that the tracker kept working
  // while Test was blocked on the broker.
  tr->Start(false);
  const int64_t started = now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BadServer bad(c.answer, c.close);
    configure([&](HAConfig& h) {
      h.Enabled = true;
      h.Host = "127.0.0.1";
      h.Port = bad.port;
      h.Mode = "direct";
    });
    // Test runs on its own thread, so this thread can call the publisher, the tracker and the
    // store while the connection is stuck.
    std::atomic<bool> done{false};
    HAStatus result;
    std::thread test([&] {
      result = pub->Test();
      done = true;
    });
    // while the publisher talks to the broker, the status, a kick, the
    // tracker and the store answer at once
    while (!done && pub->Status().State != "connecting") std::this_thread::yield();
    // Kick, Tick and add must return while Test is still waiting on the bad server. If any of them
    // waited for the connection, this loop would take as long as the handshake limit.
    pub->Kick();
    now += 30;
    tr->Tick();
    // The same hour is added in each of the three cases, and the final count shows it stored once.
    add({{at(2025, 3, 3, 8), at(2025, 3, 3, 9), "manual", ""}});
    test.join();
    EXPECT_EQ(result.State, "error");
    EXPECT_EQ(result.Msg, c.msg);
    EXPECT_EQ(result.Log.back().substr(10), std::string("Chyba: ") + c.msg);
  }
  tr->Stop();
  // nothing stored was lost: the tracker's time and the added hour are there
  Segs stored = st->Segments("desk", at(2025, 3, 1), at(2025, 4, 1));
  // The two stored segments are the manual hour and the tracker's segment.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].S, at(2025, 3, 3, 8));
  // The running segment spans the 3 × 30 s of ticks, from `started` to the time when Stop was
  // called.
  EXPECT_EQ(stored[1].S, started);
  EXPECT_EQ(stored[1].E, now.load());
}

}  // namespace
}  // namespace tallox
