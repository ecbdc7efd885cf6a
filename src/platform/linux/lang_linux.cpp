#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/lang.h"

namespace tallox::platform {
namespace {

// The language part of a locale name: "cs_CZ.UTF-8" → "cs", "sk@euro" → "sk".
std::string languagePart(std::string_view locale) {
  std::string out;
  for (char c : locale) {
    if (c == '_' || c == '.' || c == '@' || c == '-') break;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The locale that decides the message language, or "" when none is set.
std::string messageLocale() {
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view list(language);
    while (!list.empty()) {
      size_t colon = list.find(':');
      std::string_view entry = list.substr(0, colon);
      if (!entry.empty()) return std::string(entry);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

bool osLangCzech() {
  std::string lang = languagePart(messageLocale());
  return lang == "cs" || lang == "sk";
}

}  // namespace tallox::platform
