#include "core/i18n.h"

#include <atomic>
#include <cstdlib>
#include <unordered_map>

namespace tallox {
namespace {

enum Lang : int { kUnset = 0, kCzech = 1, kEnglish = 2 };

// Read once per T call, so a concurrent setLang gives either the old or the
// new language for the whole text.
std::atomic<int> gLang{kUnset};
std::atomic<bool (*)()> gOsLangProbe{nullptr};

// Built on first use and never destroyed, so that threads still translating
// while the process exits do not meet a destroyed map.
const std::unordered_map<std::string_view, std::string_view>& englishByCzech() {
  static const auto* const map = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const MessageRow& row : messageTable()) m->emplace(row.cs, row.en);
    return m;
  }();
  return *map;
}

}  // namespace

void setOsLangProbe(bool (*probe)()) {
  gOsLangProbe.store(probe);
}

std::string resolveLang(std::string_view lang) {
  if (lang == "cs" || lang == "en") return std::string(lang);
  // An empty TALLOX_LANG or any other value falls through to the OS language.
  if (const char* env = std::getenv("TALLOX_LANG")) {
    std::string_view v(env);
    if (v == "cs" || v == "en") return std::string(v);
  }
  bool (*probe)() = gOsLangProbe.load();
  return probe != nullptr && probe() ? "cs" : "en";
}

void setLang(std::string_view lang) {
  gLang.store(resolveLang(lang) == "en" ? kEnglish : kCzech);
}

std::string langUsed() {
  return gLang.load() == kEnglish ? "en" : "cs";
}

std::string T(std::string_view czech) {
  if (gLang.load() != kEnglish) return std::string(czech);
  const auto& map = englishByCzech();
  auto it = map.find(czech);
  return std::string(it == map.end() ? czech : it->second);
}

std::string holidayNameEn(std::string_view czech) {
  for (const MessageRow& row : holidayNameTable()) {
    if (row.cs == czech) return std::string(row.en);
  }
  return {};
}

void resetLangForTest() {
  gLang.store(kUnset);
}

}  // namespace tallox
