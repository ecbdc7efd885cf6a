#pragma once
// The message language and the message catalogue. Every text the program
// composes is Czech; T replaces it by its English rendering when the current
// language is English and the message table has a row for it.
//
// The operating system's language is probed through a hook so that the core
// stays free of OS code: start-up registers platform::osLangCzech with
// setOsLangProbe before the first setLang.
#include <span>
#include <string>
#include <string_view>

namespace tallox {

// One row of a translation table: the exact Czech text and its English text.
struct MessageRow {
  std::string_view cs;
  std::string_view en;
};

// The message table: the Czech keys (blanks and placeholders included) with
// their English texts, built into the program and never changed.
std::span<const MessageRow> messageTable();

// The built-in holidays' Czech names with their English names.
std::span<const MessageRow> holidayNameTable();

// Registers the check "the user's OS language is Czech or Slovak" used by
// resolveLang. Without one (or with nullptr) the OS counts as not Czech.
void setOsLangProbe(bool (*probe)());

// "cs" or "en": lang itself when it is exactly one of them, else the
// environment variable TALLOX_LANG when it is exactly one of them, else "cs"
// when the OS language is Czech or Slovak, else "en".
std::string resolveLang(std::string_view lang);

// Sets the current language to resolveLang(lang). Safe against concurrent T.
void setLang(std::string_view lang);

// The language in use: the current language, or "cs" while none was set.
std::string langUsed();

// The English text of a Czech message when the current language is English
// and the table has the text as a key (byte for byte); else the text itself.
// Safe from any thread; one call never mixes two languages.
std::string T(std::string_view czech);

// The English name of a built-in holiday given its Czech name, or "" when the
// name is not in the holiday table (independent of the current language).
std::string holidayNameEn(std::string_view czech);

// Returns the current language to "unset" (for tests).
void resetLangForTest();

}  // namespace tallox
