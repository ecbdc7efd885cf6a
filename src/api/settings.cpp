// "/api/settings", "/api/holidays" and "/api/pc": the shared settings, the
// holiday choice and this PC's language and mode.
#include "api/endpoints.h"
#include "core/holiday_codes.h"
#include "core/i18n.h"
#include "stats/holidays.h"
#include "stats/month.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

// Builds this PC's stored settings as JSON and adds "langUsed", the language that messages
// actually use. Both the pc endpoint and the "pcSet" field of the state reply use it.
Json pcResp(Store& st) {
  Json j = recordToJson(st.GetPCSettings());
  j["langUsed"] = langUsed();
  return j;
}

namespace endpoint {

Result<Reply> settings(API& api, const ApiRequest& req) {
  Store& st = api.store();
  // Any method other than POST only reads the current settings and changes nothing.
  if (req.method != "POST") return Reply(recordToJson(st.GetSettings()));
  // a fresh record: the page sends every field, and a missing one is zero
  Settings s;
  s.Theme.clear();
  s.GanttRange.clear();
  // HoursPerDay starts at zero, so a body without it fails the 0.5–24 check below.
  s.HoursPerDay = 0;
  if (Error e = decodeRecord(req, s)) return fail(e);
  // Both bounds are inclusive: 0.5 and 24 pass, while 0.4 or 25 fail.
  if (s.HoursPerDay < 0.5 || s.HoursPerDay > 24) {
    return fail(T("Pracovní doba na den musí být 0,5–24 h"));
  }
  if (s.LunchMinutes < 0 || s.LunchMinutes > 240) return fail(T("Oběd: 0–240 minut"));
  // The lunch window is only checked when lunch is on. A negative parse result is rejected, and
  // from >= to rejects an empty or reversed window such as 11:30–10:00. A negative "to" is caught
  // by from >= to.
  if (s.LunchMinutes > 0) {
    int from = parseHM(s.LunchFrom), to = parseHM(s.LunchTo);
    if (from < 0 || from >= to) {
      return fail(T("Okno oběda: zadej čas od – do (např. 10:00 – 11:30)"));
    }
  }
  if (s.IdleMinutes < 0 || s.IdleMinutes > 600) {
    return fail(T("Nečinnost: 0–600 minut (0 = vypnuto)"));
  }
  s.HolidayCountry = normCountry(s.HolidayCountry);
  // "CZ" is stored as the empty country, so the two are saved the same way. The region is
  // normalised after this, against the final country.
  if (s.HolidayCountry == "CZ") s.HolidayCountry.clear();
  s.HolidayRegion = normRegion(s.HolidayCountry, s.HolidayRegion);
  if (Error e = st.SaveSettings(s)) return fail(e);
  // The reply reads the settings back from the store instead of echoing s.
  return Reply(recordToJson(st.GetSettings()));
}

Result<Reply> holidays(API& api, const ApiRequest& req) {
  // A list is included only when "list" is exactly "1".
  bool withList = req.param("list") == "1";
  if (req.method == "POST") {
    std::string country, region;
    if (Error e = decodeInto(
            req, [&](FieldReader& r) { r.get("country", country).get("region", region); })) {
      return fail(e);
    }
    (void)holidayProvider().refresh(country);
    return Reply(toJson(holidayProvider().info(country, region, withList)));
  }
  // If the query has a "country" key, even an empty one, the saved settings are not used.
  if (req.query.count("country")) {
    return Reply(
        toJson(holidayProvider().info(req.param("country"), req.param("region"), withList)));
  }
  Settings s = api.store().GetSettings();
  return Reply(toJson(holidayProvider().info(s.HolidayCountry, s.HolidayRegion, withList)));
}

Result<Reply> pc(API& api, const ApiRequest& req) {
  Store& st = api.store();
  if (req.method == "POST") {
    // Optionals tell an absent field from an empty one, so a POST with only "mode" leaves Lang
    // untouched.
    std::optional<std::string> lang, mode;
    if (Error err = decodeInto(req, [&](FieldReader& r) {
          if (r.find("lang")) {
            std::string v;
            r.get("lang", v);
            lang = v;
          }
          if (r.find("mode")) {
            std::string v;
            r.get("mode", v);
            mode = v;
          }
        })) {
      return fail(err);
    }
    // The old mode is read before the update so that a real change can be detected.
    std::string oldMode = st.GetPCSettings().Mode;
    auto updated = st.UpdatePCSettings([&](LocalFile& f) {
      // Any language other than "cs" or "en" is stored as empty.
      if (lang) f.PC.Lang = (*lang == "cs" || *lang == "en") ? *lang : "";
      if (mode) f.PC.Mode = *mode;
    });
    if (!updated) return fail(updated.error());
    // The stored language, even an empty one, takes effect for the whole process at once.
    setLang(updated->Lang);
    // Only a real change of mode clears the resume offer and notifies the tracker. Sending the
    // same mode again does neither.
    if (updated->Mode != oldMode) {
      api.setResumeAsk("");
      api.tracker().ModeChanged();
    }
  }
  // GET and a successful POST both answer with the same PC record.
  return Reply(pcResp(st));
}

}  // namespace endpoint
}  // namespace tallox
