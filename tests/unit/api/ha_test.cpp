// The Home Assistant endpoints in process, on a real store, tracker and
// publisher: saving with its rules, the answer without secrets, the home
// network, the test and the status poll.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "api/api.h"
#include "core/i18n.h"
#include "ha/ha.h"
#include "store/store.h"
#include "support/sandbox.h"
#include "tracker/tracker.h"

namespace tallox {
namespace {

using test::at;
using test::TempDir;

// A full configuration with an interface key and address and a peer key, allowed IPs and endpoint,
// so it parses; the tests expect the wgInfo text built from its Endpoint and Address.
const std::string kWG =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.8.0.5/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 192.168.1.0/24\nEndpoint = home.example.net:51820\n";

// A real store in a temporary directory, with a tracker and publisher on the fixture's clock
// `now`, and an API whose first link counts the publisher wake-ups in kicks.
class HAEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything is built; the answers expect pcName "Desk" and the lower-cased "desk" in
    // the topic and entity names.
    setenv("TALLOX_PC", "Desk", 1);
    auto opened = newStore((tmp / "data").string(), (tmp / "local").string());
    ASSERT_TRUE(opened) << opened.error().message();
    st = std::move(*opened);
    tr = std::make_unique<Tracker>(*st, [this] { return now; });
    PublisherLimits limits;
    limits.directDial = std::chrono::seconds(2);
    pub = std::make_unique<Publisher>(
        *st, *tr, [this] { return now; }, limits);
    // The first link only counts calls; the tests read kicks to count successful saves.
    api = std::make_unique<API>(*st, *tr, ApiLinks{[this] { ++kicks; }, nullptr, pub.get()});
  }
  void TearDown() override {
    // The API goes first: it holds the publisher pointer and uses the store and tracker.
    // resetLangForTest undoes any setLang of a test.
    api.reset();
    pub.reset();
    tr.reset();
    unsetenv("TALLOX_PC");
    resetLangForTest();
  }

  Result<Json> call(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    ApiRequest r;
    r.method = method;
    r.path = path;
    // An empty body is sent as no body at all, the way /api/ha/test is posted.
    r.hasBody = !body.empty();
    r.body = body;
    auto out = api->Call(path, r);
    if (!out) return fail(out.error());
    return out->json;
  }
  Json ok(const std::string& method, const std::string& path, const std::string& body = "") {
    auto out = call(method, path, body);
    EXPECT_TRUE(out) << path << " " << body << ": " << out.error().message();
    // A failure is recorded and a null Json returned, so the test goes on to its other checks.
    return out ? *out : Json();
  }
  std::string error(const std::string& path, const std::string& body) {
    auto out = call("POST", path, body);
    EXPECT_FALSE(out) << path << " " << body;
    return out ? "" : out.error().message();
  }
  // Saves the whole form the way the page does.
  Json save(Json body) {
    // keepPassword and keepWG are true by default, so a save that sends no secret keeps the stored
    // ones; keys in body replace these values.
    Json form = {{"enabled", true},       {"host", "192.168.1.10"}, {"port", 1883},
                 {"user", "ha"},          {"password", ""},         {"keepPassword", true},
                 {"mode", "auto"},        {"wgConf", ""},           {"keepWG", true},
                 {"name", "Tallox Desk"}, {"scope", "this"},        {"prefix", "tallox"}};
    for (auto it = body.begin(); it != body.end(); ++it) form[it.key()] = it.value();
    return ok("POST", "/api/ha", dumpJSON(form, -1));
  }
  // The local file is where the secrets are kept sealed.
  std::string localFile() { return test::readFile(tmp / "local" / "local.json"); }

  TempDir tmp;
  int64_t now = at(2025, 3, 3, 12);
  std::unique_ptr<Store> st;
  std::unique_ptr<Tracker> tr;
  std::unique_ptr<Publisher> pub;
  std::unique_ptr<API> api;
  int kicks = 0;
};

TEST_F(HAEndpoints, TheAnswerCarriesNoSecrets) {
  Json a = save({{"password", "tajné-heslo"},
                 {"keepPassword", false},
                 {"wgConf", kWG},
                 {"keepWG", false},
                 {"mode", "wg"}});
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // The answer's whole key list must match, so any new field, such as a password or configuration
  // text, fails the test.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"enabled", "host", "port", "user", "scope", "mode", "prefix",
                                      "name", "hasPassword", "hasWG", "wgInfo", "status",
                                      "entities", "pcName", "topic", "netNow", "netDirect"}));
  EXPECT_EQ(a["hasPassword"], true);
  EXPECT_EQ(a["hasWG"], true);
  EXPECT_EQ(a["wgInfo"], "Endpoint home.example.net:51820 · adresa 10.8.0.5");
  EXPECT_EQ(a["topic"], "tallox/desk");
  EXPECT_EQ(a["pcName"], "Desk");
  ASSERT_EQ(a["entities"].size(), 19u);
  EXPECT_EQ(a["entities"][0], (Json{{"entity", "sensor.tallox_desk_dnes"}, {"name", "Dnes"}}));
  // with mode "wg" the answer still carries the automatic decision
  EXPECT_TRUE(a["netNow"].is_string() && !a["netNow"].get<std::string>().empty());
  EXPECT_TRUE(a["netDirect"].is_boolean());
  // Both the save's answer and a later GET must be free of the secrets.
  for (const Json& read : {ok("GET", "/api/ha"), a}) {
    const std::string text = dumpJSON(read, -1);
    EXPECT_EQ(text.find("tajné-heslo"), std::string::npos);
    EXPECT_EQ(text.find("PrivateKey"), std::string::npos);
    EXPECT_FALSE(read.contains("password"));
    EXPECT_FALSE(read.contains("wgConf"));
  }
  // stored sealed, never in the clear
  const std::string file = localFile();
  EXPECT_EQ(file.find("tajné-heslo"), std::string::npos);
  EXPECT_EQ(file.find("yAnz5TF"), std::string::npos);
  auto j = parseJSON(file);
  ASSERT_TRUE(j);
  // Both secrets are kept as "sealed:" values in the file, while the store still hands out the
  // password in the clear.
  EXPECT_EQ((*j)["passEnc"].get<std::string>().rfind("sealed:", 0), 0u);
  EXPECT_EQ((*j)["wgEnc"].get<std::string>().rfind("sealed:", 0), 0u);
  EXPECT_EQ(st->GetHAConfig().Password, "tajné-heslo");
}

TEST_F(HAEndpoints, SavingRules) {
  struct Case {
    const char* what;
    Json body;
    int port;
  };
  // Every port outside 1..65535, including one beyond 32 bits and a null, falls back to 1883; only
  // a valid port is taken.
  const Case ports[] = {
      {"0", {{"port", 0}}, 1883},
      {"above 65535", {{"port", 70000}}, 1883},
      {"far above", {{"port", 99999999999LL}}, 1883},
      {"negative", {{"port", -5}}, 1883},
      {"missing", {{"port", nullptr}}, 1883},
      {"taken", {{"port", 8883}}, 8883},
  };
  for (const Case& c : ports) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(save(c.body)["port"], c.port);
    EXPECT_EQ(st->GetHAConfig().Port, c.port);
  }
  // A port sent as a string is a type error, not a fallback, and broken JSON is refused too.
  EXPECT_EQ(error("/api/ha", R"({"port": "1883"})"),
            "json: cannot unmarshal string into field \"port\" of type integer");
  EXPECT_FALSE(error("/api/ha", "{\"host\": ").empty()) << "the parser's error";

  // the remembered home belongs to the broker
  ASSERT_FALSE(st->SetHomeMAC("02:00:00:00:77:01"));
  Json a = save(
      {{"name", "Pracovní PC"}, {"host", "  192.168.1.10 "}, {"homeMac", "ff:ff:ff:ff:ff:ff"}});
  EXPECT_EQ(a["homeMac"], "02:00:00:00:77:01") << "a new name keeps it; the request's is ignored";
  EXPECT_EQ(a["host"], "192.168.1.10");
  EXPECT_EQ(a["name"], "Pracovní PC");
  a = save({{"host", "192.168.1.11"}});
  EXPECT_FALSE(a.contains("homeMac")) << "a new broker, a new home";
  EXPECT_EQ(st->GetHAConfig().HomeMAC, "");

  // the keep flags
  save({{"password", "one"}, {"keepPassword", false}});
  // With keepPassword true the sent password is ignored and the old one stays.
  EXPECT_EQ(save({{"password", "two"}, {"keepPassword", true}})["hasPassword"], true);
  EXPECT_EQ(st->GetHAConfig().Password, "one");
  // An empty password without keep clears it, and passEnc leaves the file.
  EXPECT_EQ(save({{"password", ""}, {"keepPassword", false}})["hasPassword"], false);
  EXPECT_EQ(st->GetHAConfig().Password, "");
  EXPECT_EQ(localFile().find("passEnc"), std::string::npos);

  save({{"wgConf", "\n  " + kWG + "\n\n"}, {"keepWG", false}});
  // Surrounding whitespace is trimmed; kWG's own final newline goes too.
  EXPECT_EQ(st->GetHAConfig().WGConf, kWG.substr(0, kWG.size() - 1)) << "stored trimmed";
  // With keepWG true the sent text is not parsed, so garbage leaves the old configuration in
  // place.
  Json kept = save({{"wgConf", "garbage that never parses"}, {"keepWG", true}});
  EXPECT_EQ(kept["hasWG"], true);
  EXPECT_EQ(kept["wgInfo"], "Endpoint home.example.net:51820 · adresa 10.8.0.5");
  EXPECT_EQ(save({{"wgConf", ""}, {"keepWG", false}})["hasWG"], false);
  // 6 port saves, then the saves at 696, 701, 706, 707, 709, 713, 715 and 718 make 14; the two
  // refused requests do not count.
  EXPECT_EQ(kicks, 14) << "every successful save wakes the publisher";

  // values the form does not offer are stored as they come; empty ones get
  // their defaults back
  a = save({{"mode", "tunnel"}, {"scope", "nobody"}, {"prefix", ""}, {"name", ""}, {"user", ""}});
  EXPECT_EQ(a["mode"], "tunnel");
  EXPECT_EQ(a["scope"], "nobody");
  EXPECT_EQ(a["prefix"], "tallox");
  EXPECT_EQ(a["name"], "Tallox Desk");
  EXPECT_EQ(a["topic"], "tallox/desk");
  EXPECT_EQ(a["entities"][0]["entity"], "sensor.tallox_desk_dnes");
}

TEST_F(HAEndpoints, AnInvalidWireGuardTextSavesNothing) {
  save({{"wgConf", kWG}, {"keepWG", false}, {"password", "p"}, {"keepPassword", false}});
  // A valid save first, so there is a file to compare after the refused one.
  const std::string before = localFile();
  const int k = kicks;
  // The text lacks PrivateKey, so the whole request fails: the new host is not saved either, and
  // the publisher is not woken.
  const std::string bad = R"({"host": "10.0.0.1", "wgConf": "[Interface]\nAddress = 10.8.0.5"})";
  EXPECT_EQ(error("/api/ha", bad),
            "WireGuard konfigurace: v konfiguraci chybí [Interface] PrivateKey");
  setLang("en");
  EXPECT_EQ(error("/api/ha", bad),
            "WireGuard konfigurace: [Interface] PrivateKey is missing in the configuration");
  resetLangForTest();
  EXPECT_EQ(localFile(), before);
  EXPECT_EQ(kicks, k);
}

// Texts are cut to their bounds (in characters, never inside a character);
// a secret beyond its bound is refused and nothing is saved.
TEST_F(HAEndpoints, LongTextsAreCutAndLongSecretsRefused) {
  const std::string longHost = std::string(300, 'h');
  Json a = save({{"host", longHost},
                 {"user", std::string(300, 'u')},
                 {"name", std::string(79, 'n') + "čč"},
                 {"prefix", std::string(70, 'p')}});
  EXPECT_EQ(a["host"], std::string(253, 'h'));
  EXPECT_EQ(a["user"], std::string(256, 'u'));
  // The name's bound is 80 characters: 79 'n' plus "čč" is 81, and the cut keeps one whole
  // two-byte "č".
  EXPECT_EQ(a["name"], std::string(79, 'n') + "č");
  EXPECT_EQ(a["prefix"], std::string(64, 'p'));

  save({{"password", "p"}, {"keepPassword", false}, {"wgConf", kWG}, {"keepWG", false}});
  const std::string before = localFile();
  struct Case {
    Json body;
    const char* cs;
    const char* en;
  };
  // A comment line of 16384 'x' puts the text past the 16384-byte bound.
  const std::string wgPadded = kWG + "# " + std::string(16 * 1024, 'x') + "\n";
  for (const Case& c : {
           Case{{{"password", std::string(1025, 'p')}, {"keepPassword", false}},
                "Heslo je příliš dlouhé (nejvýš 1024 bajtů)",
                "The password is too long (at most 1024 bytes)"},
           Case{{{"wgConf", wgPadded}, {"keepWG", false}},
                "Konfigurace WireGuard je příliš dlouhá (nejvýš 16384 bajtů)",
                "The WireGuard configuration is too long (at most 16384 bytes)"},
       }) {
    // Only the host and the case's fields are sent; the error must come in both languages, and the
    // file must stay unchanged.
    Json form = {{"host", "192.168.1.10"}};
    for (auto it = c.body.begin(); it != c.body.end(); ++it) form[it.key()] = it.value();
    EXPECT_EQ(error("/api/ha", dumpJSON(form, -1)), c.cs);
    setLang("en");
    EXPECT_EQ(error("/api/ha", dumpJSON(form, -1)), c.en);
    resetLangForTest();
    EXPECT_EQ(localFile(), before);
  }
  // the bound itself is accepted, and a kept secret is not measured
  a = save({{"password", std::string(1024, 'p')}, {"keepPassword", false}});
  EXPECT_EQ(a["hasPassword"], true);
  // With keepPassword true the 2000-byte password is neither measured nor stored.
  a = save({{"password", std::string(2000, 'p')}, {"keepPassword", true}});
  EXPECT_EQ(a["hasPassword"], true);
}

TEST_F(HAEndpoints, AStoredConfigurationThatNoLongerParses) {
  HAConfig c = st->GetHAConfig();
  // The store takes the text directly, without the API's parsing; it has no [Peer] section.
  c.WGConf =
      "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.8.0.5";
  ASSERT_FALSE(st->SaveHAConfig(c, true, false));
  // The GET still succeeds and reports the parse error in wgInfo instead of failing.
  Json a = ok("GET", "/api/ha");
  EXPECT_EQ(a["hasWG"], true);
  EXPECT_EQ(a["wgInfo"], "Chyba: v konfiguraci chybí [Peer] PublicKey");
}

TEST_F(HAEndpoints, HomeNetwork) {
  save({{"host", "broker.home"}});
  ASSERT_FALSE(st->SetHomeMAC("02:00:00:00:77:01"));
  // Learning needs the broker as an IP address; "broker.home" is a name.
  EXPECT_EQ(error("/api/ha/home", R"({"action": "learn"})"),
            "Adresa MQTT serveru musí být IP adresa");
  EXPECT_EQ(error("/api/ha/home", R"({"action": 5})"),
            "json: cannot unmarshal number into field \"action\" of type string");
  // forgetting needs no broker
  const int k = kicks;
  // Forgetting works without a usable broker and wakes the publisher once.
  Json a = ok("POST", "/api/ha/home", R"({"action": "forget"})");
  EXPECT_FALSE(a.contains("homeMac"));
  EXPECT_EQ(st->GetHAConfig().HomeMAC, "");
  EXPECT_EQ(kicks, k + 1);
  EXPECT_EQ(a["netNow"], "adresa serveru není IP – použije se vestavěný WireGuard");
  EXPECT_EQ(a["netDirect"], false);

  // the loopback broker is on this PC's own network but answers no ARP
  save({{"host", "127.0.0.1"}});
  EXPECT_EQ(error("/api/ha/home", R"({"action": "learn"})"),
            "Server 127.0.0.1 v místní síti neodpovídá – je PC opravdu doma?");
  EXPECT_EQ(ok("GET", "/api/ha")["netNow"],
            "síť 127.0.0.1, ale domácí síť ještě není zapamatovaná – vestavěný WireGuard");
  EXPECT_EQ(st->GetHAConfig().HomeMAC, "");
}

// A loopback port on which nothing listens.
int closedPort() {
  // Binding to port 0 lets the kernel choose a free port; getsockname reads it, and after close
  // nothing listens there.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST_F(HAEndpoints, TestStatusAndState) {
  // a test without a host never touches the network
  save({{"host", ""}, {"enabled", false}});
  Json t = ok("POST", "/api/ha/test", "");
  EXPECT_EQ(t["status"]["state"], "error");
  EXPECT_EQ(t["status"]["msg"], "Vyplň adresu MQTT serveru.");

  // a test against a closed port: the error is in the answer, not an HTTP error
  save({{"host", "127.0.0.1"}, {"port", closedPort()}, {"mode", "direct"}});
  t = ok("POST", "/api/ha/test", "");
  EXPECT_EQ(t["status"]["state"], "error");
  ASSERT_EQ(t["status"]["log"].size(), 2u);
  EXPECT_NE(t["status"]["msg"].get<std::string>().find("není dostupný přímo"), std::string::npos);

  // The status poll repeats the test's last status exactly.
  Json s = ok("GET", "/api/ha/status");
  EXPECT_EQ(s, t["status"]);
  Json state = ok("GET", "/api/state");
  // true because this save's form keeps the default enabled=true.
  EXPECT_EQ(state["haEnabled"], true);
  EXPECT_EQ(state["ha"]["state"], "error");
  EXPECT_TRUE(state["ha"]["log"].is_null()) << "the state answer leaves the log out";
}

}  // namespace
}  // namespace tallox
