// Shared settings (settings.json) and the per-PC configuration (local.json).
#include "store/local.h"

#include "core/holiday_codes.h"
#include "core/utf8.h"
#include "platform/secrets.h"
#include "store/files.h"
#include "store/store.h"

namespace tallox {

Json settingsToJson(const Settings& s) {
  Json j = Json::object();
  j["hoursPerDay"] = s.HoursPerDay;
  j["reportName"] = s.ReportName;
  j["theme"] = s.Theme;
  j["ganttRange"] = s.GanttRange;
  j["idleMinutes"] = s.IdleMinutes;
  j["lunchMinutes"] = s.LunchMinutes;
  j["lunchFrom"] = s.LunchFrom;
  j["lunchTo"] = s.LunchTo;
  if (!s.HolidayCountry.empty()) j["holidayCountry"] = s.HolidayCountry;
  if (!s.HolidayRegion.empty()) j["holidayRegion"] = s.HolidayRegion;
  return j;
}

void readSettingsFields(FieldReader& r, Settings& out) {
  r.get("hoursPerDay", out.HoursPerDay)
      .get("reportName", out.ReportName)
      .get("theme", out.Theme)
      .get("ganttRange", out.GanttRange)
      .get("idleMinutes", out.IdleMinutes)
      .get("lunchMinutes", out.LunchMinutes)
      .get("lunchFrom", out.LunchFrom)
      .get("lunchTo", out.LunchTo)
      .get("holidayCountry", out.HolidayCountry)
      .get("holidayRegion", out.HolidayRegion);
}

bool settingsFromJson(const Json& j, Settings& out) {
  FieldReader r(j);
  readSettingsFields(r, out);
  return r.ok();
}

Json haConfigToJson(const HAConfig& c) {
  Json j = Json::object();
  j["enabled"] = c.Enabled;
  j["host"] = c.Host;
  j["port"] = c.Port;
  j["user"] = c.User;
  if (!c.Password.empty()) j["password"] = c.Password;
  j["scope"] = c.Scope;
  j["mode"] = c.Mode;
  if (!c.WGConf.empty()) j["wgConf"] = c.WGConf;
  j["prefix"] = c.Prefix;
  j["name"] = c.Name;
  if (!c.HomeMAC.empty()) j["homeMac"] = c.HomeMAC;
  return j;
}

bool haConfigFromJson(const Json& j, HAConfig& out) {
  FieldReader r(j);
  r.get("enabled", out.Enabled)
      .get("host", out.Host)
      .get("port", out.Port)
      .get("user", out.User)
      .get("password", out.Password)
      .get("scope", out.Scope)
      .get("mode", out.Mode)
      .get("wgConf", out.WGConf)
      .get("prefix", out.Prefix)
      .get("name", out.Name)
      .get("homeMac", out.HomeMAC);
  return r.ok();
}

Json localFileToJson(const LocalFile& f) {
  Json j = Json::object();
  Json pc = Json::object();
  pc["lang"] = f.PC.Lang;
  pc["mode"] = f.PC.Mode;
  pc["lastProject"] = f.PC.LastProject;
  j["pc"] = std::move(pc);
  j["ha"] = haConfigToJson(f.HA);
  if (!f.PassEnc.empty()) j["passEnc"] = f.PassEnc;
  if (!f.WGEnc.empty()) j["wgEnc"] = f.WGEnc;
  if (!f.Scope.empty()) j["scope"] = f.Scope;
  return j;
}

bool localFileFromJson(const Json& j, LocalFile& out) {
  FieldReader r(j);
  if (const Json* pc = r.find("pc")) {
    FieldReader p(*pc);
    p.get("lang", out.PC.Lang).get("mode", out.PC.Mode).get("lastProject", out.PC.LastProject);
    if (!p.ok()) r.fail();
  }
  if (const Json* ha = r.find("ha")) {
    if (!haConfigFromJson(*ha, out.HA)) r.fail();
  }
  r.get("passEnc", out.PassEnc).get("wgEnc", out.WGEnc).get("scope", out.Scope);
  return r.ok();
}

namespace {

bool isSettingsFile(const Json& j) {
  Settings s;
  return settingsFromJson(j, s);
}

bool isLocalFile(const Json& j) {
  LocalFile f;
  return localFileFromJson(j, f);
}

void normalizeMode(PCSettings& pc) {
  if (pc.Mode != "projects") pc.Mode = "office";
}

}  // namespace

// --- shared settings -----------------------------------------------------------

Settings Store::GetSettings() const {
  Settings s;
  bool lunchOff = false;
  if (auto doc = readJSON(dir_ + "/settings.json")) {
    Settings read;
    // a file with a field of the wrong type is damaged: it reads as defaults
    if (settingsFromJson(*doc, read)) {
      s = read;
      lunchOff = read.LunchMinutes <= 0 && FieldReader(*doc).find("lunchMinutes") != nullptr;
    }
  }
  if (s.HoursPerDay <= 0 || s.HoursPerDay > 24) s.HoursPerDay = 8;
  if (s.Theme.empty()) s.Theme = "auto";
  if (s.GanttRange.empty()) s.GanttRange = "auto";
  if (s.LunchFrom.empty() || s.LunchTo.empty()) {
    // lunch turned off stays off: only the window is filled in, for the page
    if (!lunchOff) s.LunchMinutes = 30;
    s.LunchFrom = "10:00";
    s.LunchTo = "11:30";
  }
  s.HolidayCountry = normCountry(s.HolidayCountry);
  if (s.HolidayCountry == "CZ") s.HolidayCountry.clear();
  s.HolidayRegion = normRegion(s.HolidayCountry, s.HolidayRegion);
  if (hooks_.holidayConfigure) hooks_.holidayConfigure(s.HolidayCountry, s.HolidayRegion);
  return s;
}

Error Store::SaveSettings(const Settings& s) {
  return writeJSON(dir_ + "/settings.json", settingsToJson(s), isSettingsFile);
}

// --- per-PC configuration ------------------------------------------------------

LocalFile Store::readLocalLocked() {
  LocalFile f;
  f.HA.Name = "Tallox " + pcName_;
  if (auto doc = readJSON(local_ + "/local.json")) {
    LocalFile read = f;
    if (localFileFromJson(*doc, read)) f = read;
  }
  if (f.HA.Port == 0) f.HA.Port = 1883;
  if (f.HA.Prefix.empty()) f.HA.Prefix = "tallox";
  if (f.HA.Scope.empty()) f.HA.Scope = "this";
  if (f.HA.Mode.empty()) f.HA.Mode = "auto";
  if (f.HA.Name.empty()) f.HA.Name = "Tallox " + pcName_;
  normalizeMode(f.PC);
  return f;
}

Error Store::writeLocalLocked(const LocalFile& f) {
  LocalFile out = f;
  // secrets live only in their protected forms
  out.HA.Password.clear();
  out.HA.WGConf.clear();
  return writeJSON(local_ + "/local.json", localFileToJson(out), isLocalFile);
}

PCSettings Store::GetPCSettings() {
  std::lock_guard<std::mutex> lk(cfgMu_);
  if (!pcCache_) pcCache_ = readLocalLocked().PC;
  return *pcCache_;
}

Result<PCSettings> Store::UpdatePCSettings(const std::function<void(LocalFile&)>& change) {
  std::lock_guard<std::mutex> lk(cfgMu_);
  LocalFile f = readLocalLocked();
  change(f);
  normalizeMode(f.PC);
  pcCache_ = f.PC;
  if (Error e = writeLocalLocked(f)) return fail(e);
  return f.PC;
}

bool Store::ProjectMode() {
  return GetPCSettings().Mode == "projects";
}

HAConfig Store::GetHAConfig() {
  std::lock_guard<std::mutex> lk(cfgMu_);
  LocalFile f = readLocalLocked();
  HAConfig c = f.HA;
  c.Password.clear();
  c.WGConf.clear();
  if (!f.PassEnc.empty()) {
    if (auto p = platform::unprotect(local_, f.PassEnc)) c.Password = *p;
  }
  if (!f.WGEnc.empty()) {
    if (auto w = platform::unprotect(local_, f.WGEnc)) c.WGConf = *w;
  }
  return c;
}

Error Store::SaveHAConfig(const HAConfig& cfg, bool keepPassword, bool keepWG) {
  std::lock_guard<std::mutex> lk(cfgMu_);
  LocalFile f = readLocalLocked();
  std::string wg = trimSpace(cfg.WGConf);
  std::string pass = cfg.Password;
  f.HA = cfg;
  f.HA.Password.clear();
  f.HA.WGConf.clear();
  if (!keepPassword) {
    f.PassEnc.clear();
    if (!pass.empty()) {
      auto sealed = platform::protect(local_, pass);
      if (!sealed) return sealed.error();
      f.PassEnc = *sealed;
    }
  }
  if (!keepWG) {
    f.WGEnc.clear();
    if (!wg.empty()) {
      auto sealed = platform::protect(local_, wg);
      if (!sealed) return sealed.error();
      f.WGEnc = *sealed;
    }
  }
  return writeLocalLocked(f);
}

Error Store::SetHomeMAC(const std::string& mac) {
  HAConfig c = GetHAConfig();
  c.HomeMAC = mac;
  return SaveHAConfig(c, true, true);
}

std::string Store::LastScope() {
  std::lock_guard<std::mutex> lk(cfgMu_);
  return readLocalLocked().Scope;
}

void Store::SetLastScope(const std::string& scope) {
  std::lock_guard<std::mutex> lk(cfgMu_);
  LocalFile f = readLocalLocked();
  if (f.Scope == scope) return;
  f.Scope = scope;
  (void)writeLocalLocked(f);
}

}  // namespace tallox
