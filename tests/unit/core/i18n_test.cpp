/*
 * Tests the Czech-to-English message table and the choice of language. The table is keyed by the
 * Czech text, which is also what T returns when Czech is in use. The tests check the rows
 * themselves: unique keys, non-empty English, matching placeholders and exact bytes. A small C++
 * tokenizer scans the program's sources for every literal passed to T and requires a row for each.
 * Other tests cover the priority resolveLang applies, how osLangCzech reads the locale variables,
 * and that concurrent language switches never give mixed texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "platform/lang.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

// The order matters: OsLangCzech takes the first four entries as LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG, and TearDown pairs saved_ with these names by index.
const char* const kLangVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "TALLOX_LANG"};

// Clears the language variables and the current language, and restores both.
class LangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each variable is saved and then unset. The language state and the OS probe are reset, so
    // each test starts from what it sets itself.
    for (const char* name : kLangVars) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    resetLangForTest();
    setOsLangProbe(nullptr);
  }
  void TearDown() override {
    // A variable that was unset at the start is unset again rather than set empty.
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
  // At each position the patterns are tried in the listed order. After a match, i jumps to the
  // match's last character. For example, "strana %d / {nb}" gives {"%d", "{nb}"}, and "%%" gives
  // nothing.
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
  // Both counts are fixed, so adding a message or holiday row means updating them.
  EXPECT_EQ(rows.size(), 260u);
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

// One message that a source passes to T as a string literal.
struct UsedMessage {
  std::string text;  // the literal's value, adjacent literals joined
  int line = 0;      // where the call starts
};

bool identChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The value of the C++ string literal whose opening quote is at src[i];
// i moves past its closing quote.
std::string readLiteral(std::string_view src, size_t& i) {
  std::string out;
  // Handles \n, \t and \r, \x with any number of hex digits, octal escapes of up to three digits,
  // and any other escape as the escaped character itself. For example, "\x41\101" reads as "AA".
  ++i;
  while (i < src.size() && src[i] != '"') {
    char c = src[i++];
    // A backslash as the very last character is kept as it is.
    if (c != '\\' || i >= src.size()) {
      out += c;
      continue;
    }
    char e = src[i++];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        int v = 0;
        while (i < src.size() && std::isxdigit(static_cast<unsigned char>(src[i]))) {
          v = v * 16 + std::stoi(std::string(1, src[i++]), nullptr, 16);
        }
        // The hex value is cast to char, so only its low 8 bits are kept.
        out += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          // The first octal digit is already read, so at most two more are taken.
          for (int k = 0; k < 2 && i < src.size() && src[i] >= '0' && src[i] <= '7'; ++k) {
            v = v * 8 + (src[i++] - '0');
          }
          out += static_cast<char>(v);
        } else {
          out += e;  // \\ \" \' \?
        }
    }
  }
  // Steps past the closing quote.
  ++i;
  return out;
}

// Moves i past blanks, line ends and comments.
void skipSpace(std::string_view src, size_t& i) {
  while (i < src.size()) {
    if (std::isspace(static_cast<unsigned char>(src[i]))) {
      ++i;
    } else if (src.substr(i, 2) == "//") {
      // A line comment stops at its line end, which the next pass skips as a blank. An unclosed
      // block comment runs to the end of the source.
      i = src.find('\n', i);
      if (i == std::string_view::npos) i = src.size();
    } else if (src.substr(i, 2) == "/*") {
      size_t end = src.find("*/", i + 2);
      i = end == std::string_view::npos ? src.size() : end + 2;
    } else {
      return;
    }
  }
}

// The messages that a C++ source passes to T as literals: T("…"), also a
// literal split into adjacent pieces over several lines. Comments, other
// string and character literals, raw strings and calls of T with anything
// but literals are passed over.
std::vector<UsedMessage> messagesIn(std::string_view src) {
  std::vector<UsedMessage> out;
  size_t i = 0;
  auto lineAt = [&](size_t pos) {
    // Counts the line breaks before pos, so the first line is 1.
    return 1 + static_cast<int>(std::count(src.begin(), src.begin() + pos, '\n'));
  };
  while (i < src.size()) {
    char c = src[i];
    if (c == '/' && (src.substr(i, 2) == "//" || src.substr(i, 2) == "/*")) {
      // Comments are skipped whole, so a T( inside them is never seen.
      skipSpace(src, i);
    } else if (c == '"') {
      // A string outside T is read and dropped, so text inside it is not scanned as code.
      readLiteral(src, i);
    } else if (c == '\'') {
      ++i;
      while (i < src.size() && src[i] != '\'') i += src[i] == '\\' ? 2 : 1;
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // numbers, with their digit separators (1'000)
      while (i < src.size() && (identChar(src[i]) || src[i] == '\'' || src[i] == '.')) ++i;
    } else if (identChar(c)) {
      size_t start = i;
      while (i < src.size() && identChar(src[i])) ++i;
      std::string_view ident = src.substr(start, i - start);
      // An identifier ending in R directly before a quote is a raw-string prefix. The scan jumps
      // to ")delim" plus a quote. For R"(T("raw"))" the delimiter is empty.
      if (i < src.size() && src[i] == '"' && ident.back() == 'R') {
        // raw string R"delim( … )delim"
        size_t open = src.find('(', i);
        std::string close = ")" + std::string(src.substr(i + 1, open - i - 1)) + "\"";
        size_t end = src.find(close, open);
        i = end == std::string_view::npos ? src.size() : end + close.size();
        continue;
      }
      // Only a bare T followed by "(" and a literal counts, with blanks and comments allowed in
      // between.
      if (ident != "T") continue;
      size_t j = i;
      skipSpace(src, j);
      if (j >= src.size() || src[j] != '(') continue;
      ++j;
      skipSpace(src, j);
      if (j >= src.size() || src[j] != '"') continue;
      std::string text;
      // Adjacent literal pieces are joined, skipping blanks and comments between them.
      while (j < src.size() && src[j] == '"') {
        text += readLiteral(src, j);
        skipSpace(src, j);
      }
      // The call counts only if the literal pieces are followed directly by ")", so T("a" + b) is
      // dropped. Scanning goes on after the last piece either way.
      if (j < src.size() && src[j] == ')') out.push_back({text, lineAt(start)});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

TEST(MessageTable, ScannerFindsLiteralMessages) {
  struct Case {
    std::string_view src;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"src(fail(T("Projekt nenalezen"));)src", {"Projekt nenalezen"}},
      {R"src(format(T("a %s "
                      "b"), x) + T( "c" ))src",
       {"a %s b", "c"}},
      {R"src(T("řádek\n\"x\" \\ \x41\101"))src", {"řádek\n\"x\" \\ AA"}},
      {R"src(T("a" /* piece */ "b" // more
               "c"))src",
       {"abc"}},
      {R"src(// T("in a comment")
             /* T("in a block") */ "T(\"in a string\")"; x = '"'; T("after");)src",
       {"after"}},
      {R"src(T(name); T("a" + b); FMT("no"); AT("no"); tallox::T("yes"))src", {"yes"}},
      {R"src(x = 1'000; T("after a number"); s = R"(T("raw"))"; T("end"))src",
       {"after a number", "end"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const UsedMessage& m : messagesIn(c.src)) got.push_back(m.text);
    EXPECT_EQ(got, c.want) << c.src;
  }
  // T sits on the third line, and its message starts there even though it spans two lines.
  auto where = messagesIn("a;\nb;\n  T(\"x\"\n \"y\");");
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0].line, 3);
}

// Every message that the program's sources pass to T has an English row.
TEST(MessageTable, EveryMessageOfTheCodeHasARow) {
  namespace fs = std::filesystem;
  // TALLOX_SOURCE_DIR names the source tree. Only .cpp and .h files under src are scanned.
  const fs::path root = fs::path(TALLOX_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::set<std::string_view> keys;
  for (const auto& row : messageTable()) keys.insert(row.cs);
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::string src = test::readFile(entry.path());
    for (const UsedMessage& m : messagesIn(src)) {
      ++seen;
      EXPECT_TRUE(keys.count(m.text)) << "no English row for the message at "
                                      << fs::relative(entry.path(), root.parent_path()).string()
                                      << ":" << m.line << ": \"" << m.text << "\"";
    }
  }
  // Keeps the test from passing with nothing checked if the scanner stops finding calls.
  EXPECT_GT(seen, 100) << "the source scan found too few calls of T with a literal under " << root;
}

// Callers translate the format first and fill in the values afterwards, so
// each English text must carry its key's placeholders in the same order. The
// reason text "síť %s není domácí ..." also passes: its English form keeps
// three %s and only its caller orders the values differently.
TEST(MessageTable, EnglishKeepsPlaceholders) {
  for (const auto& row : messageTable()) {
    // Both sides must give the same sequence of placeholders, not just the same set.
    EXPECT_EQ(placeholders(row.cs), placeholders(row.en)) << row.cs << " / " << row.en;
  }
}

TEST(MessageTable, KeysAreByteExact) {
  struct Case {
    std::string_view cs, en;
  };
  // Keys must match to the byte: leading and trailing spaces, double spaces around the dots, and
  // the line feed. Each case's English must match exactly too.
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

  // Exactly two rows contain a line feed, and each has one in both languages.
  int withLineFeed = 0;
  for (const auto& row : messageTable()) {
    if (row.cs.find('\n') == std::string_view::npos) continue;
    ++withLineFeed;
    EXPECT_EQ(std::count(row.cs.begin(), row.cs.end(), '\n'), 1);
    EXPECT_EQ(std::count(row.en.begin(), row.en.end(), '\n'), 1);
  }
  EXPECT_EQ(withLineFeed, 2);
}

TEST_F(LangTest, UnsetLanguageLeavesTextsCzech) {
  // Right after the reset, with no language set, the texts stay Czech.
  EXPECT_EQ(langUsed(), "cs");
  EXPECT_EQ(T("Projekt nenalezen"), "Projekt nenalezen");
  EXPECT_EQ(T("Celkem "), "Celkem ");
}

TEST_F(LangTest, EnglishTranslatesOnlyRowsOfTheTable) {
  setLang("en");
  EXPECT_EQ(langUsed(), "en");
  EXPECT_EQ(T("Projekt nenalezen"), "Project not found");
  // A text with no row comes back unchanged. Lookups are exact, so "Celkem", "Celkem " and
  // "celkem" are separate rows.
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
  // The probe lambda captures nothing and reads this static flag, which each case sets.
  static bool osCzech = false;
  setOsLangProbe([] { return osCzech; });
  struct Case {
    const char* lang;
    const char* env;  // TALLOX_LANG, nullptr = unset
    bool osCzech;
    const char* want;
  };
  // resolveLang takes the per-PC value if it is exactly "cs" or "en". Otherwise it takes
  // TALLOX_LANG under the same rule. Otherwise the probe decides: "cs" when it reports Czech, "en"
  // when it does not.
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
  // With no probe, an empty choice and an unset TALLOX_LANG resolve to English.
  EXPECT_EQ(resolveLang(""), "en");
}

TEST_F(LangTest, DesktopLanguageDecidesWhenNothingIsChosen) {
  setOsLangProbe(&platform::osLangCzech);

  // With the real probe, a Slovak LANG counts as Czech.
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
  // LANGUAGE decides when it has a non-empty entry, and then its first such entry counts.
  // Otherwise the first non-empty of LC_ALL, LC_MESSAGES and LANG decides. Only the language codes
  // cs and sk count as Czech, so "csb", "C" and "POSIX" do not.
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
  // An unknown name and the empty string both give an empty English name.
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
  // The switcher flips the language 20000 times and then raises stop. The readers translate until
  // then, and bad counts any text that is neither whole form.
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
  // Joining the switcher first guarantees that stop is set before the readers are joined.
  switcher.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tallox
