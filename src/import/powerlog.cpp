/*
 * One table keyed by provider and id serves both the Windows System log and the journal's numbered
 * marks. evKind, evRole and evDesc each look a pair up in it. An absent pair gives kNotPower,
 * EvRole::Plain or an empty text. systemPowerSource picks the Windows event log when the platform
 * keeps one, and the journal otherwise.
 */
#include "import/powerlog.h"

#include <cstdlib>

#include "core/i18n.h"
#include "import/eventlog.h"
#include "import/journal.h"
#include "platform/eventlog.h"

namespace tallox {

namespace {

struct Vocab {
  const char* provider;
  int id;
  int kind;
  EvRole role;
  const char* desc;  // Czech; translated by T where the catalogue has a row
};

constexpr const char* kKernelGeneral = "Microsoft-Windows-Kernel-General";
constexpr const char* kKernelPower = "Microsoft-Windows-Kernel-Power";
constexpr const char* kTroubleshooter = "Microsoft-Windows-Power-Troubleshooter";

// clang-format off
const Vocab kVocab[] = {
  // the Windows System log
  {kKernelGeneral,  12,   kOn,  EvRole::Start,         "start Windows"},
  {kKernelGeneral,  13,   kOff, EvRole::Plain,         "vypnutí Windows"},
  {kKernelPower,    41,   kOn,  EvRole::Start,         "start po pádu / výpadku"},
  {kKernelPower,    42,   kOff, EvRole::Plain,         "uspání / hibernace"},
  {kKernelPower,    107,  kOn,  EvRole::NoPoint,       "probuzení"},
  {kKernelPower,    109,  kOff, EvRole::Plain,         "vypínání"},
  {kKernelPower,    506,  kOff, EvRole::Plain,         "Modern Standby (displej zhasl, spánek)"},
  {kKernelPower,    507,  kOn,  EvRole::Plain,         "konec Modern Standby"},
  {"EventLog",      6005, kOn,  EvRole::StartLogOpens, "start protokolu (start Windows)"},
  {"EventLog",      6006, kOff, EvRole::Plain,         "konec protokolu (vypnutí)"},
  {"User32",        1074, kOff, EvRole::Request,       "vypnutí / restart spuštěné"},
  {kTroubleshooter, 1,    kOn,  EvRole::Resume,        "návrat ze spánku"},
  // the systemd journal
  {kKernel,    kBootStart,    kOn,  EvRole::Start,  "start systému (nový boot)"},
  {kLogind,    kPowerOff,     kOff, EvRole::Plain,  "vypnutí systému"},
  {kLogind,    kReboot,       kOff, EvRole::Plain,  "restart systému"},
  {kSleepTool, kSleepEnter,   kOff, EvRole::Plain,  "uspání / hibernace"},
  {kSleepTool, kSleepReturn,  kOn,  EvRole::Resume, "návrat ze spánku"},
  {kKernel,    kKernelSleep,  kOff, EvRole::Plain,  "uspání (jádro)"},
  {kKernel,    kKernelResume, kOn,  EvRole::Resume, "probuzení (jádro)"},
};
// clang-format on

const Vocab* lookup(std::string_view provider, int id) {
  // A linear scan where both id and provider must match exactly, so equal ids of different
  // providers stay apart. For example, ("kernel", 1) is a boot start, while
  // ("Microsoft-Windows-Power-Troubleshooter", 1) is a resume.
  for (const Vocab& v : kVocab) {
    if (v.id == id && provider == v.provider) return &v;
  }
  return nullptr;
}

}  // namespace

// Only the ids of the Windows rows, without their providers; the journal marks' ids are left out.
const std::vector<int> kPowerEventIDs{1, 12, 13, 41, 42, 107, 109, 506, 507, 1074, 6005, 6006};

int evKind(std::string_view provider, int id) {
  const Vocab* v = lookup(provider, id);
  return v ? v->kind : kNotPower;
}

EvRole evRole(std::string_view provider, int id) {
  const Vocab* v = lookup(provider, id);
  return v ? v->role : EvRole::Plain;
}

std::string evDesc(const RawEvent& ev) {
  const Vocab* v = lookup(ev.Provider, ev.ID);
  // Only a known pair's Czech text goes through T; an unknown pair gives "" at once.
  return v ? T(v->desc) : std::string();
}

std::shared_ptr<PowerEventSource> systemPowerSource() {
  if (platform::systemLog() == platform::SystemLog::WindowsEventLog) {
    return std::make_shared<WindowsEventLog>(platform::systemEvtApi());
  }
  // An unset variable and a set but empty one both give an empty dir, which JournalSource takes as
  // the local system journal.
  const char* dir = std::getenv("TALLOX_JOURNAL");
  return std::make_shared<JournalSource>(dir ? dir : "");
}

}  // namespace tallox
