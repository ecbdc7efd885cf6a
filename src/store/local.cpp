// Shared settings (settings.json) and the per-PC configuration (local.json).
#include "store/local.h"

#include "core/holiday_codes.h"
#include "core/utf8.h"
#include "platform/secrets.h"
#include "store/files.h"
#include "store/store.h"

namespace tallox {

// The table is built once, on the first call, as a function-local static; each entry pairs a JSON
// key with a Settings member, and holidayCountry and holidayRegion are listed with omitEmpty
// rather than field.
template <>
const FieldTable<Settings>& fieldsOf<Settings>() {
  static const FieldTable<Settings> t{
      field("hoursPerDay", &Settings::HoursPerDay),
      field("reportName", &Settings::ReportName),
      field("theme", &Settings::Theme),
      field("ganttRange", &Settings::GanttRange),
      field("idleMinutes", &Settings::IdleMinutes),
      field("lunchMinutes", &Settings::LunchMinutes),
      field("lunchFrom", &Settings::LunchFrom),
      field("lunchTo", &Settings::LunchTo),
      omitEmpty("holidayCountry", &Settings::HolidayCountry),
      omitEmpty("holidayRegion", &Settings::HolidayRegion),
  };
  return t;
}

template <>
const FieldTable<PCSettings>& fieldsOf<PCSettings>() {
  static const FieldTable<PCSettings> t{
      field("lang", &PCSettings::Lang),
      field("mode", &PCSettings::Mode),
      field("lastProject", &PCSettings::LastProject),
  };
  return t;
}

// Password and WGConf are in the table, but writeLocalLocked clears both before every write, so
// only their protected forms PassEnc and WGEnc reach local.json.
template <>
const FieldTable<HAConfig>& fieldsOf<HAConfig>() {
  static const FieldTable<HAConfig> t{
      field("enabled", &HAConfig::Enabled),
      field("host", &HAConfig::Host),
      field("port", &HAConfig::Port),
      field("user", &HAConfig::User),
      omitEmpty("password", &HAConfig::Password),
      field("scope", &HAConfig::Scope),
      field("mode", &HAConfig::Mode),
      omitEmpty("wgConf", &HAConfig::WGConf),
      field("prefix", &HAConfig::Prefix),
      field("name", &HAConfig::Name),
      omitEmpty("homeMac", &HAConfig::HomeMAC),
  };
  return t;
}

template <>
const FieldTable<LocalFile>& fieldsOf<LocalFile>() {
  static const FieldTable<LocalFile> t{
      field("pc", &LocalFile::PC),
      field("ha", &LocalFile::HA),
      omitEmpty("passEnc", &LocalFile::PassEnc),
      omitEmpty("wgEnc", &LocalFile::WGEnc),
      omitEmpty("scope", &LocalFile::Scope),
  };
  return t;
}

namespace {

// Any value other than "projects", the empty one included, becomes "office". Both readLocal and
// UpdatePCSettings call it, so ProjectMode only ever compares against these two values.
void normalizeMode(PCSettings& pc) {
  if (pc.Mode != "projects") pc.Mode = "office";
}

}  // namespace

// --- shared settings -----------------------------------------------------------

namespace {

// Kinds of the configuration files in the readers' cache.
constexpr int kKindSettings = 11;
// Kinds tell parsers of one path apart in the FileCache; these two files have different paths, so
// each kind has one parser.
constexpr int kKindLocal = 12;

// settings.json as read, before the defaults are filled in.
struct SettingsRead {
  Settings s;
  // Needed because a missing lunchMinutes and a stored 0 both leave LunchMinutes at or below 0
  // after readRecord; only the key lookup tells them apart.
  bool lunchOff = false;  // lunch turned off by a stored 0
};

}  // namespace

// The cached parse is the file as stored; the defaults below are applied anew on every call, so a
// cached SettingsRead never holds them.
Settings Store::GetSettings() const {
  auto read = cache_.getAs<SettingsRead>(
      dir_ + "/settings.json", kKindSettings, [](const std::string& bytes, size_t& cost) {
        auto r = std::make_shared<SettingsRead>();
        cost = sizeof(SettingsRead) + bytes.size();
        // Damaged JSON still yields a SettingsRead with default Settings, never nullptr, so read
        // is null only when the file is missing or unreadable.
        if (auto doc = parseJSON(bytes)) {
          // a field of the wrong type keeps its default; the others still count
          (void)readRecord(*doc, r->s);
          // Example: {"lunchMinutes":0} gives lunchOff true, while {} gives false, and lunch is
          // later set to 30.
          r->lunchOff = r->s.LunchMinutes <= 0 && FieldReader(*doc).find("lunchMinutes") != nullptr;
        }
        return std::static_pointer_cast<const void>(r);
      });
  Settings s = read ? read->s : Settings{};
  const bool lunchOff = read && read->lunchOff;
  // Example: 0, a negative value or 25 becomes 8; 24 stays.
  if (s.HoursPerDay <= 0 || s.HoursPerDay > 24) s.HoursPerDay = 8;
  if (s.Theme.empty()) s.Theme = "auto";
  if (s.GanttRange.empty()) s.GanttRange = "auto";
  // Either end of the window being empty resets both ends. Example: a stored lunchMinutes of 0
  // with no lunchFrom keeps 0 minutes and gets the window 10:00 to 11:30.
  if (s.LunchFrom.empty() || s.LunchTo.empty()) {
    // lunch turned off stays off: only the window is filled in, for the page
    if (!lunchOff) s.LunchMinutes = 30;
    s.LunchFrom = "10:00";
    s.LunchTo = "11:30";
  }
  s.HolidayCountry = normCountry(s.HolidayCountry);
  // "CZ" and an empty country end up the same; normRegion then sees the cleared country.
  if (s.HolidayCountry == "CZ") s.HolidayCountry.clear();
  s.HolidayRegion = normRegion(s.HolidayCountry, s.HolidayRegion);
  // Runs on every read with the normalised pair.
  if (hooks_.holidayConfigure) hooks_.holidayConfigure(s.HolidayCountry, s.HolidayRegion);
  return s;
}

Error Store::SaveSettings(const Settings& s) {
  auto held = lockFolder(dir_);
  if (!held) return held.error();
  const std::string path = dir_ + "/settings.json";
  Error e = writeJSON(path, recordToJson(s), isRecord<Settings>);
  // Called whether or not the write failed, so this thread's session reads the file again either
  // way.
  cache_.changed(path);
  return e;
}

// --- per-PC configuration ------------------------------------------------------

LocalFile Store::readLocal() const {
  // the file as read, kept while it keeps its identity (written by a rename)
  auto read = cache_.getAs<LocalFile>(local_ + "/local.json", kKindLocal,
                                      [this](const std::string& bytes, size_t& cost) {
                                        auto doc = parseJSON(bytes);
                                        // Damaged JSON or a readRecord error gives nullptr, which
                                        // readLocal turns into defaults. The cache keeps that
                                        // result while the file keeps its identity, so the file is
                                        // not parsed again.
                                        if (!doc) return std::shared_ptr<const void>();
                                        auto r = std::make_shared<LocalFile>();
                                        // Set before readRecord so that a file without "name"
                                        // keeps this default.
                                        r->HA.Name = "Tallox " + pcName_;
                                        if (readRecord(*doc, *r))
                                          return std::shared_ptr<const void>();
                                        cost = sizeof(LocalFile) + bytes.size();
                                        return std::static_pointer_cast<const void>(r);
                                      });
  LocalFile f;
  if (read) {
    f = *read;
  } else {
    f.HA.Name = "Tallox " + pcName_;
  }
  if (f.HA.Port == 0) f.HA.Port = 1883;
  if (f.HA.Prefix.empty()) f.HA.Prefix = "tallox";
  if (f.HA.Scope.empty()) f.HA.Scope = "this";
  if (f.HA.Mode.empty()) f.HA.Mode = "auto";
  if (f.HA.Name.empty()) f.HA.Name = "Tallox " + pcName_;
  normalizeMode(f.PC);
  return f;
}

// Callers hold cfgMu_; the read itself does not need it.
LocalFile Store::readLocalLocked() {
  return readLocal();
}

Error Store::writeLocalLocked(const LocalFile& f) {
  LocalFile out = f;
  // secrets live only in their protected forms
  out.HA.Password.clear();
  out.HA.WGConf.clear();
  return writeJSON(local_ + "/local.json", recordToJson(out), isRecord<LocalFile>);
}

// pcChanges_ keeps a slower read from overwriting a newer update. Example: seen is 3;
// UpdatePCSettings runs during readLocal, sets pcCache_ and makes the counter 4. This read is then
// not stored, and the update's settings are returned.
PCSettings Store::GetPCSettings() {
  // Readers do not wait for a writer of the configuration (which holds its
  // lock while the file goes to the disk): the file is replaced by a rename,
  // so a read sees the old or the new one.
  uint64_t seen = 0;
  {
    std::lock_guard<std::mutex> lk(pcMu_);
    if (pcCache_) return *pcCache_;
    seen = pcChanges_;
  }
  PCSettings pc = readLocal().PC;
  std::lock_guard<std::mutex> lk(pcMu_);
  // an update since the read has set the newer settings
  if (!pcCache_ && pcChanges_ == seen) pcCache_ = pc;
  return pcCache_ ? *pcCache_ : pc;
}

// pcCache_ takes the new settings before the write, so readers see them at once. A write error is
// returned to the caller, but pcCache_ keeps the new settings.
Result<PCSettings> Store::UpdatePCSettings(const std::function<void(LocalFile&)>& change) {
  std::lock_guard<std::mutex> lk(cfgMu_);
  LocalFile f = readLocalLocked();
  change(f);
  normalizeMode(f.PC);
  {
    std::lock_guard<std::mutex> pl(pcMu_);
    pcCache_ = f.PC;
    ++pcChanges_;
  }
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
  // An unprotect failure leaves the secret empty and returns no error.
  if (!f.PassEnc.empty()) {
    if (auto p = platform::unprotect(local_, f.PassEnc)) c.Password = *p;
  }
  if (!f.WGEnc.empty()) {
    if (auto w = platform::unprotect(local_, f.WGEnc)) c.WGConf = *w;
  }
  return c;
}

bool Store::HAEnabled() {
  return readLocal().HA.Enabled;
}

// keepPassword true keeps the stored PassEnc untouched. false replaces it, and an empty password
// clears it. keepWG works the same way for the trimmed WireGuard text. A protect failure returns
// before anything is written.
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

// Passing true twice keeps both stored secrets as they are; only HomeMAC and the plain fields are
// written back.
Error Store::SetHomeMAC(const std::string& mac) {
  HAConfig c = GetHAConfig();
  c.HomeMAC = mac;
  return SaveHAConfig(c, true, true);
}

std::string Store::LastScope() {
  return readLocal().Scope;
}

void Store::SetLastScope(const std::string& scope) {
  std::lock_guard<std::mutex> lk(cfgMu_);
  LocalFile f = readLocalLocked();
  // An unchanged scope writes nothing. A write error is dropped, since the function returns
  // nothing.
  if (f.Scope == scope) return;
  f.Scope = scope;
  (void)writeLocalLocked(f);
}

}  // namespace tallox
