// Topics, the discovery records of the sensors and the payloads of the
// publisher.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/names.h"
#include "core/version.h"
#include "ha/ha.h"
#include "projects/projects.h"
#include "stats/month.h"
#include "stats/summary.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

namespace {

// One sensor of the table: names and units are Czech and pass through T.
struct EntityDef {
  // id becomes both the unique_id suffix and the last part of the discovery topic.
  const char* id;
  const char* name;
  // component is "sensor" or "binary_sensor". It selects the discovery topic and, for a binary
  // sensor, the status topic.
  const char* component;
  const char* icon;
  const char* deviceClass;  // "" none
  const char* unit;         // "" none
  // An empty template goes with the binary sensor, which reads the raw payload.
  const char* valueTemplate;
};

// clang-format off
constexpr EntityDef kEntities[kEntityCount] = {
  {"today", "Dnes", "sensor", "mdi:briefcase-clock", "duration", "h", "{{ value_json.today }}"},
  {"yesterday", "Včera", "sensor", "mdi:calendar-arrow-left", "duration", "h", "{{ value_json.yesterday }}"},
  {"week", "Tento týden", "sensor", "mdi:calendar-week", "duration", "h", "{{ value_json.week }}"},
  {"month", "Tento měsíc", "sensor", "mdi:calendar-month", "duration", "h", "{{ value_json.month }}"},
  {"last_month", "Minulý měsíc", "sensor", "mdi:calendar-month-outline", "duration", "h", "{{ value_json.last_month }}"},
  {"fund_month", "Fond měsíce", "sensor", "mdi:target", "duration", "h", "{{ value_json.fund_month }}"},
  {"today_start", "Dnes od", "sensor", "mdi:clock-start", "timestamp", "", "{{ value_json.today_start if value_json.today_start else None }}"},
  {"last_seen", "Naposledy aktivní", "sensor", "mdi:update", "timestamp", "", "{{ value_json.updated }}"},
  {"running", "PC běží", "binary_sensor", "mdi:desktop-classic", "running", "", ""},
  {"remain_days", "Zbývá pracovních dní", "sensor", "mdi:calendar-clock", "", "dní", "{{ value_json.remain_days }}"},
  {"remain", "Zbývá do fondu", "sensor", "mdi:timer-sand", "duration", "h", "{{ value_json.remain }}"},
  {"per_day", "Potřeba denně", "sensor", "mdi:speedometer", "duration", "h", "{{ value_json.per_day }}"},
  {"today_left", "Dnes ještě", "sensor", "mdi:progress-clock", "duration", "h", "{{ value_json.today_left }}"},
  {"days30", "Posledních 30 dní", "sensor", "mdi:chart-bar", "duration", "h", "{{ value_json.total }}"},
  {"project", "Projekt", "sensor", "mdi:folder-clock", "", "", "{{ value_json.project }}"},
  {"project_today", "Projekt dnes", "sensor", "mdi:folder-clock-outline", "duration", "h", "{{ value_json.project_today }}"},
  {"project_total", "Projekt celkem", "sensor", "mdi:folder-star", "duration", "h", "{{ value_json.project_total }}"},
  {"project_amount", "Projekt částka", "sensor", "mdi:cash-clock", "", "", "{{ value_json.project_amount }}"},
  {"projects_today", "Projekty dnes", "sensor", "mdi:folder-multiple", "duration", "h", "{{ value_json.projects_today }}"},
};
// clang-format on

// The Czech letters and their ASCII replacements, capitals included.
constexpr std::pair<const char*, char> kCzech[] = {
    {"á", 'a'}, {"č", 'c'}, {"ď", 'd'}, {"é", 'e'}, {"ě", 'e'}, {"í", 'i'}, {"ň", 'n'}, {"ó", 'o'},
    {"ř", 'r'}, {"š", 's'}, {"ť", 't'}, {"ú", 'u'}, {"ů", 'u'}, {"ý", 'y'}, {"ž", 'z'}, {"Á", 'a'},
    {"Č", 'c'}, {"Ď", 'd'}, {"É", 'e'}, {"Ě", 'e'}, {"Í", 'i'}, {"Ň", 'n'}, {"Ó", 'o'}, {"Ř", 'r'},
    {"Š", 's'}, {"Ť", 't'}, {"Ú", 'u'}, {"Ů", 'u'}, {"Ý", 'y'}, {"Ž", 'z'},
};

std::string replaceAll(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// The value with the keys of every object sorted (the payloads' form).
Json sortedKeys(const Json& v) {
  // Arrays keep their order while object keys are sorted at every depth, so the same figures
  // always give the same bytes. Scalars come back unchanged.
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(sortedKeys(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& k : keys) out[k] = sortedKeys(v.at(k));
  return out;
}

std::string payload(const Json& v) {
  return dumpJSON(sortedKeys(v), -1);
}

// The figures of ProjectStats for the active project and every project with
// time today, in ProjectStats' order (the built-in project first, then the
// catalogue's projects that are not archived before the archived ones, newer
// created first). Only these projects' whole histories are read: the state
// record needs no other project's totals.
std::vector<ProjectStat> workedToday(const Store& st, int64_t now, const std::string& active) {
  const int64_t day = dayStart(now);
  const int64_t next = addDays(day, 1);
  const LocalTime t = localTime(now);
  // end is the same local clock time one year ahead, so the history window from 0 covers every
  // segment up to now.
  const int64_t end =
      localInstant(t.date.year + 1, t.date.month, t.date.day, t.hour, t.minute, t.second);
  std::map<std::string, Segs> today = AllProjectSegments(st, day, next, true, now);
  std::vector<Project> list = Projects(st);
  // Archived projects sort after the others, and newer projects come before older ones.
  // stable_sort keeps the catalogue order for equal Created values. The built-in project is
  // inserted at the front only after the sort.
  std::stable_sort(list.begin(), list.end(), [](const Project& x, const Project& y) {
    if (x.Archived != y.Archived) return !x.Archived;
    return x.Created > y.Created;
  });
  list.insert(list.begin(), officeProject());
  std::vector<ProjectStat> out;
  for (const Project& p : list) {
    int64_t secs = 0;
    if (auto it = today.find(p.ID); it != today.end()) {
      // Each segment is clipped to today. Example: a segment from 23:00 yesterday to 01:30 today
      // adds 5400 s, and a segment outside today adds 0.
      for (const Seg& s : it->second)
        secs += std::max<int64_t>(0, std::min(s.E, next) - std::max(s.S, day));
    }
    // The active project is listed even with no time today, so the state payload can name it.
    if (secs > 0 || (!active.empty() && p.ID == active)) {
      out.push_back(projectStat(p, ProjectSegments(st, p.ID, 0, end, now), now, active));
    }
  }
  return out;
}

}  // namespace

// log is null both when withLog is false and when the log is empty, never an empty array.
Json toJson(const HAStatus& s, bool withLog) {
  Json j = Json::object();
  j["state"] = s.State;
  j["msg"] = s.Msg;
  j["via"] = s.Via;
  j["lastOK"] = s.LastOK;
  if (withLog && !s.Log.empty()) {
    Json log = Json::array();
    for (const auto& line : s.Log) log.push_back(line);
    j["log"] = std::move(log);
  } else {
    j["log"] = nullptr;
  }
  return j;
}

Json toJson(const HAEntity& e) {
  Json j = Json::object();
  j["entity"] = e.entity;
  j["name"] = e.name;
  return j;
}

// Example: "desk.lan" gives "desk-lan".
std::string pcTopicID(const std::string& pc) {
  return replaceAll(pc, '.', '-');
}

// Example: the prefix "/ha/tallox/" with "desk.lan" gives "ha/tallox/desk-lan". An empty or
// all-slash prefix gives "/desk-lan", and inner slashes are kept.
std::string topicBase(const HAConfig& cfg, const std::string& pc) {
  std::string prefix = cfg.Prefix;
  size_t a = prefix.find_first_not_of('/');
  size_t b = prefix.find_last_not_of('/');
  prefix = a == std::string::npos ? "" : prefix.substr(a, b - a + 1);
  return prefix + "/" + pcTopicID(pc);
}

// Dashes already present in pc also become underscores: "my-pc.lan" gives "tallox_my_pc_lan".
std::string nodeID(const std::string& pc) {
  return "tallox_" + replaceAll(pcTopicID(pc), '-', '_');
}

// The first pass turns two-byte Czech letters into ASCII, and any other byte passes through. The
// second pass lowercases the text and turns each run of other bytes into one "_", skipping any run
// at the start. Example: "Pracovní PC" gives "pracovni_pc", and "  Dnes od!" gives "dnes_od".
std::string slugify(const std::string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    // Only a non-ASCII byte with a following byte can start a two-byte letter. On a match, i also
    // skips the second byte.
    if (static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size()) {
      for (const auto& [cz, ascii] : kCzech) {
        if (text.compare(i, 2, cz) == 0) {
          s.push_back(ascii);
          ++i;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) s.push_back(text[i]);
  }
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      gap = false;
    } else if (!out.empty() && !gap) {
      out.push_back('_');
      gap = true;
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Example: Name "Desk" with the entity "Dnes" gives "sensor.desk_dnes". The ids follow the
// translated names, so they change with the message language.
std::vector<HAEntity> Entities(const HAConfig& cfg) {
  std::string prefix = slugify(cfg.Name);
  std::vector<HAEntity> out;
  for (const EntityDef& e : kEntities) {
    std::string name = T(e.name);
    out.push_back({std::string(e.component) + "." + prefix + "_" + slugify(name), name});
  }
  return out;
}

// Seconds are divided by 36 and rounded to whole hundredths of an hour. Example: 5400 s gives 150,
// that is 1.5; 100 s gives 2.78, rounded to 3, that is 0.03.
double hours(int64_t secs) {
  return static_cast<double>(std::llround(static_cast<double>(secs) / 36.0)) / 100.0;
}

// Every record carries the same device block, so all sensors group under one device. The topics
// have the form homeassistant/<component>/<node>/<id>/config, for example
// homeassistant/sensor/tallox_desk_lan/today/config.
std::vector<HAMessage> discoveryMessages(const HAConfig& cfg, const std::string& pc) {
  const std::string base = topicBase(cfg, pc);
  const std::string node = nodeID(pc);
  Json device = Json::object();
  device["identifiers"] = Json::array({node});
  device["name"] = cfg.Name;
  device["manufacturer"] = "QUINDAR";
  device["model"] = T("Tallox – pracovní doba PC");
  device["sw_version"] = kVersion;

  std::vector<HAMessage> out;
  for (const EntityDef& e : kEntities) {
    const std::string id = e.id;
    // An empty device class string counts as none.
    const bool hasClass = *e.deviceClass != 0;
    Json rec = Json::object();
    rec["name"] = T(e.name);
    rec["unique_id"] = node + "_" + id;
    rec["device"] = device;
    rec["icon"] = e.icon;
    if (hasClass) rec["device_class"] = e.deviceClass;
    // This sensor reads the total from base/days and exposes the day list as its attribute.
    if (id == "days30") {
      rec["state_topic"] = base + "/days";
      rec["value_template"] = e.valueTemplate;
      rec["unit_of_measurement"] = T(e.unit);
      rec["json_attributes_topic"] = base + "/days";
      rec["json_attributes_template"] = "{{ {'days': value_json.days} | tojson }}";
    } else if (id == "projects_today") {
      rec["state_topic"] = base + "/state";
      rec["value_template"] = e.valueTemplate;
      rec["unit_of_measurement"] = T(e.unit);
      rec["state_class"] = "measurement";
      rec["suggested_display_precision"] = 1;
      rec["json_attributes_topic"] = base + "/state";
      rec["json_attributes_template"] = "{{ {'projects': value_json.projects} | tojson }}";
    } else if (std::string(e.component) == "binary_sensor") {
      rec["state_topic"] = base + "/status";
      rec["payload_on"] = "online";
      rec["payload_off"] = "offline";
    } else {
      rec["state_topic"] = base + "/state";
      rec["value_template"] = e.valueTemplate;
      // Only sensors with a unit get a state class. The precision is 1 for hour sensors and 0 for
      // the unit-only day count.
      if (*e.unit) {
        rec["unit_of_measurement"] = T(e.unit);
        rec["state_class"] = "measurement";
        rec["suggested_display_precision"] = hasClass ? 1 : 0;
      }
    }
    out.push_back({format("homeassistant/%s/%s/%s/config", e.component, node, id), payload(rec)});
  }
  return out;
}

std::string Publisher::statePayload(const HAConfig& cfg) {
  // A single now is used for every figure, so the fields of one payload agree.
  const int64_t now = now_();
  const std::string& scope = cfg.Scope;
  Settings settings = st_.GetSettings();
  Summary sum = summarize(st_, scope, now);
  LocalDate today = localDate(now);
  MonthView month = buildMonth(st_, scope, today.year, today.month, now, settings.HoursPerDay);
  Forecast fc = ForecastOf(month);

  Json j = Json::object();
  j["today"] = hours(sum.Today);
  j["yesterday"] = hours(sum.Yesterday);
  j["week"] = hours(sum.Week);
  j["month"] = hours(sum.Month);
  j["last_month"] = hours(sum.LastMonth);
  j["fund_month"] = hours(month.FundSecs);
  j["remain_days"] = fc.RemainDays;
  // The shortfall is never negative. Example: NeedSecs of -3600 gives remain 0 and over 1.0.
  j["remain"] = hours(std::max<int64_t>(0, fc.NeedSecs));
  j["per_day"] = hours(fc.PerDaySecs);
  j["today_left"] = hours(fc.TodayLeftSecs);
  j["over"] = fc.NeedSecs < 0 ? hours(-fc.NeedSecs) : 0.0;
  j["running"] = tr_.Running().has_value();
  j["scope"] = st_.ScopeName(scope);
  j["updated"] = rfc3339(now);
  // An empty string marks no start today, and the today_start template turns it into None.
  j["today_start"] = sum.TodayStart > 0 ? rfc3339(sum.TodayStart) : "";
  j["mode"] = st_.GetPCSettings().Mode;

  const std::string active = tr_.Active();
  std::vector<ProjectStat> stats = workedToday(st_, now, active);
  const ProjectStat* cur = nullptr;
  for (const ProjectStat& p : stats) {
    // cur stays null when there is no active project or its id is absent from the list; the name
    // then falls back to the translated "nothing" label and the figures to 0.
    if (!active.empty() && p.ID == active) cur = &p;
  }
  j["project"] = cur ? cur->Name : T("Nic");
  j["project_today"] = cur ? hours(cur->TodaySecs) : 0.0;
  j["project_total"] = cur ? hours(cur->TotalSecs) : 0.0;
  std::string amount;
  // An amount appears only with a positive rate: the amount with two decimals, plus the currency
  // when one is set.
  if (cur && cur->Rate > 0) {
    amount = fmtNum(2, cur->Amount);
    if (!cur->Currency.empty()) amount += " " + cur->Currency;
  }
  j["project_amount"] = amount;
  Json list = Json::array();
  int64_t todaySum = 0;
  for (const ProjectStat& p : stats) {
    // Only projects with time today are listed. The total is rounded once from the summed seconds.
    // Example: three projects with 20 s each show 0.01 h apiece, but the total is 60 s, which
    // gives 0.02.
    if (p.TodaySecs <= 0) continue;
    Json pj = Json::object();
    pj["name"] = p.Name;
    pj["today"] = hours(p.TodaySecs);
    pj["total"] = hours(p.TotalSecs);
    list.push_back(std::move(pj));
    todaySum += p.TodaySecs;
  }
  j["projects"] = std::move(list);
  j["projects_today"] = hours(todaySum);
  return payload(j);
}

// The window is the 30 whole days before today, excluding today. The days come oldest first, and
// the total is rounded once from the summed seconds.
std::string Publisher::daysPayload(const HAConfig& cfg) {
  const int64_t now = now_();
  Settings settings = st_.GetSettings();
  const int64_t todayStart = dayStart(now);
  const int64_t first = addDays(todayStart, -30);
  Segs segs = st_.SegmentsScope(cfg.Scope, first, todayStart);
  Json days = Json::array();
  int64_t total = 0;
  // Days are stepped with addDays from local day starts, and each day's net time comes from
  // netSecs with the current settings.
  for (int64_t d = first; d < todayStart; d = addDays(d, 1)) {
    int64_t secs = netSecs(segs, d, addDays(d, 1), settings, now);
    total += secs;
    Json day = Json::object();
    day["d"] = dateKeyOf(d);
    day["h"] = hours(secs);
    days.push_back(std::move(day));
  }
  Json j = Json::object();
  j["days"] = std::move(days);
  j["total"] = hours(total);
  return payload(j);
}

}  // namespace tallox
