#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "platform/lang.h"

namespace tallox {
namespace {

const char* const kLangVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "TALLOX_LANG"};

// Clears the language variables and the current language, and restores both.
class LangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kLangVars) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    resetLangForTest();
    setOsLangProbe(nullptr);
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kLangVars[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kLangVars[i]);
      }
    }
    resetLangForTest();
    setOsLangProbe(nullptr);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

// The placeholders of a message text in order: %s %d %v %q %08X and {nb}.
std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    for (std::string_view p : {"%08X", "%s", "%d", "%v", "%q", "{nb}"}) {
      if (text.substr(i, p.size()) == p) {
        out.emplace_back(p);
        i += p.size() - 1;
        break;
      }
    }
  }
  return out;
}

TEST(MessageTable, RowsAreUniqueAndComplete) {
  auto rows = messageTable();
  EXPECT_EQ(rows.size(), 251u);
  std::set<std::string_view> keys;
  for (const auto& row : rows) {
    EXPECT_TRUE(keys.insert(row.cs).second) << "duplicate key: " << row.cs;
    EXPECT_FALSE(row.en.empty()) << row.cs;
  }

  auto holidays = holidayNameTable();
  EXPECT_EQ(holidays.size(), 13u);
  std::set<std::string_view> names;
  for (const auto& row : holidays) EXPECT_TRUE(names.insert(row.cs).second) << row.cs;
}

// Callers translate the format first and fill in the values afterwards, so
// each English text must carry its key's placeholders in the same order. The
// reason text "síť %s není domácí ..." also passes: its English form keeps
// three %s and only its caller orders the values differently.
TEST(MessageTable, EnglishKeepsPlaceholders) {
  for (const auto& row : messageTable()) {
    EXPECT_EQ(placeholders(row.cs), placeholders(row.en)) << row.cs << " / " << row.en;
  }
}

TEST(MessageTable, KeysAreByteExact) {
  struct Case {
    std::string_view cs, en;
  };
  const Case cases[] = {
      {"Celkem", "Total"},
      {"Celkem ", "Total "},
      {" (ne uživatelem)", " (not by the user)"},
      {"probuzení zařízením ", "woken by device "},
      {" → pokračuje přes půlnoc", " → continues past midnight"},
      {"Pracovní doba: dnes %s  ·  měsíc %s", "Work time: today %s  ·  month %s"},
      {"strana %d / {nb}", "page %d / {nb}"},
      {"Windows dialog nejde otevřít (0x%08X)", "The Windows dialog can't be opened (0x%08X)"},
      {"síť %s není domácí (na %s je jiné zařízení %s) – vestavěný WireGuard",
       "network %s is not home (a different device %s is at %s) – built-in WireGuard"},
      {"v konfiguraci chybí [Peer] Endpoint (veřejná adresa domova, např. "
       "home.example.net:51820)",
       "[Peer] Endpoint is missing in the configuration (the public address of your home, e.g. "
       "home.example.net:51820)"},
      {"Chybí Microsoft Edge WebView2 Runtime – Tallox se otevře v prohlížeči.\n(Ve Windows 11 je "
       "vždy, do Windows 10 jde doinstalovat.)",
       "Microsoft Edge WebView2 Runtime is missing – Tallox opens in the browser.\n(It is always "
       "present on Windows 11 and can be installed on Windows 10.)"},
  };
  for (const auto& c : cases) {
    bool found = false;
    for (const auto& row : messageTable()) {
      if (row.cs == c.cs) {
        found = true;
        EXPECT_EQ(row.en, c.en);
      }
    }
    EXPECT_TRUE(found) << "no row for: " << c.cs;
  }

  int withLineFeed = 0;
  for (const auto& row : messageTable()) {
    if (row.cs.find('\n') == std::string_view::npos) continue;
    ++withLineFeed;
    EXPECT_EQ(std::count(row.cs.begin(), row.cs.end(), '\n'), 1);
    EXPECT_EQ(std::count(row.en.begin(), row.en.end(), '\n'), 1);
  }
  EXPECT_EQ(withLineFeed, 1);
}

// The texts that the sources pass to T as string literals (adjacent literals
// joined, the escapes \n, \" and \\ read), with the file they are in.
std::vector<std::pair<std::string, std::string>> literalMessages() {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(TALLOX_SOURCE_DIR) / "src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string src = buf.str();
    for (size_t at = src.find("T(\""); at != std::string::npos; at = src.find("T(\"", at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(src[at - 1])) || src[at - 1] == '_')) {
        continue;  // another function whose name ends in T
      }
      std::string text;
      size_t i = at + 2;
      while (i < src.size() && src[i] == '"') {
        for (++i; i < src.size() && src[i] != '"'; ++i) {
          if (src[i] == '\\' && i + 1 < src.size()) {
            ++i;
            text += src[i] == 'n' ? '\n' : src[i];
          } else {
            text += src[i];
          }
        }
        ++i;
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
      }
      out.emplace_back(entry.path().filename().string(), text);
    }
  }
  return out;
}

// A message composed in the program without a row stays Czech on an English
// desktop: every literal text given to T has its row.
TEST(MessageTable, EveryTranslatedLiteralHasARow) {
  std::set<std::string_view> keys;
  for (const auto& row : messageTable()) keys.insert(row.cs);
  auto found = literalMessages();
  EXPECT_GT(found.size(), 100u) << "the source scan found too few texts";
  for (const auto& [file, text] : found) {
    EXPECT_TRUE(keys.count(text)) << file << ": no English row for \"" << text << "\"";
  }
}

TEST_F(LangTest, UnsetLanguageLeavesTextsCzech) {
  EXPECT_EQ(langUsed(), "cs");
  EXPECT_EQ(T("Projekt nenalezen"), "Projekt nenalezen");
  EXPECT_EQ(T("Celkem "), "Celkem ");
}

TEST_F(LangTest, EnglishTranslatesOnlyRowsOfTheTable) {
  setLang("en");
  EXPECT_EQ(langUsed(), "en");
  EXPECT_EQ(T("Projekt nenalezen"), "Project not found");
  EXPECT_EQ(T("jen IPv4"), "jen IPv4");
  EXPECT_EQ(T("Celkem"), "Total");
  EXPECT_EQ(T("Celkem "), "Total ");
  EXPECT_EQ(T("celkem"), "total");
  EXPECT_EQ(T(""), "");

  setLang("cs");
  EXPECT_EQ(langUsed(), "cs");
  EXPECT_EQ(T("Projekt nenalezen"), "Projekt nenalezen");
}

TEST_F(LangTest, ResolveLang) {
  static bool osCzech = false;
  setOsLangProbe([] { return osCzech; });
  struct Case {
    const char* lang;
    const char* env;  // TALLOX_LANG, nullptr = unset
    bool osCzech;
    const char* want;
  };
  const Case cases[] = {
      {"cs", "en", false, "cs"},  // the per-PC choice wins over the environment
      {"en", "cs", true, "en"},
      {"de", "en", true, "en"},  // not allowed: the environment decides
      {"", "cs", false, "cs"},
      {"", "", true, "cs"},  // empty counts as unset: the OS decides
      {"", "", false, "en"},
      {"", "EN", true, "cs"},  // only exact values count
      {"CS", nullptr, false, "en"},
      {"", nullptr, true, "cs"},
  };
  for (const auto& c : cases) {
    osCzech = c.osCzech;
    if (c.env) {
      setenv("TALLOX_LANG", c.env, 1);
    } else {
      unsetenv("TALLOX_LANG");
    }
    EXPECT_EQ(resolveLang(c.lang), c.want)
        << "lang=" << c.lang << " env=" << (c.env ? c.env : "(unset)") << " os=" << c.osCzech;
  }

  setOsLangProbe(nullptr);
  unsetenv("TALLOX_LANG");
  EXPECT_EQ(resolveLang(""), "en");
}

TEST_F(LangTest, DesktopLanguageDecidesWhenNothingIsChosen) {
  setOsLangProbe(&platform::osLangCzech);

  setenv("LANG", "sk_SK.UTF-8", 1);
  setLang("");
  EXPECT_EQ(langUsed(), "cs");
  EXPECT_EQ(T("Projekt nenalezen"), "Projekt nenalezen");

  setenv("LANG", "de_DE.UTF-8", 1);
  setLang("");
  EXPECT_EQ(langUsed(), "en");
  EXPECT_EQ(T("Projekt nenalezen"), "Project not found");
}

TEST_F(LangTest, OsLangCzech) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, "cs_CZ.UTF-8", true},
      {nullptr, nullptr, nullptr, "sk", true},
      {nullptr, nullptr, nullptr, "sk_SK@euro", true},
      {nullptr, nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, "C.UTF-8", false},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", false},
      {nullptr, nullptr, nullptr, "csb_PL.UTF-8", false},  // Kashubian, not Czech
      {"cs:en", nullptr, nullptr, "en_US.UTF-8", true},
      {"en:cs", nullptr, nullptr, "cs_CZ.UTF-8", false},
      {":sk:en", nullptr, nullptr, "C", true},      // the first non-empty entry
      {"", nullptr, nullptr, "cs_CZ.UTF-8", true},  // empty counts as unset
      {":", nullptr, nullptr, "cs_CZ.UTF-8", true},
      {nullptr, "en_GB.UTF-8", "cs_CZ.UTF-8", "cs_CZ.UTF-8", false},
      {nullptr, "", "cs_CZ.UTF-8", "en_US.UTF-8", true},
      {nullptr, nullptr, "C", "cs_CZ.UTF-8", false},
      {nullptr, "cs_CZ.UTF-8", nullptr, "C", true},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
    for (int i = 0; i < 4; ++i) {
      if (values[i]) {
        setenv(kLangVars[i], values[i], 1);
      } else {
        unsetenv(kLangVars[i]);
      }
    }
    EXPECT_EQ(platform::osLangCzech(), c.want)
        << "LANGUAGE=" << (c.language ? c.language : "-") << " LC_ALL=" << (c.lcAll ? c.lcAll : "-")
        << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "-")
        << " LANG=" << (c.lang ? c.lang : "-");
  }
}

TEST_F(LangTest, HolidayNames) {
  EXPECT_EQ(holidayNameEn("Štědrý den"), "Christmas Eve");
  EXPECT_EQ(holidayNameEn("2. svátek vánoční"), "St. Stephen's Day");
  EXPECT_EQ(holidayNameEn("Velikonoční pondělí"), "Easter Monday");
  EXPECT_EQ(holidayNameEn("Den matek"), "");
  EXPECT_EQ(holidayNameEn(""), "");
}

// Translations running while another thread switches the language get whole
// texts of one language or the other.
TEST_F(LangTest, ConcurrentSwitchGivesWholeTexts) {
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; i < 20000; ++i) setLang(i % 2 ? "en" : "cs");
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string a = T("Projekt nenalezen");
        std::string b = T("Celkem ");
        if (a != "Projekt nenalezen" && a != "Project not found") ++bad;
        if (b != "Celkem " && b != "Total ") ++bad;
        std::string used = langUsed();
        if (used != "cs" && used != "en") ++bad;
      }
    });
  }
  switcher.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tallox
