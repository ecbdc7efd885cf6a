// The Windows event-log reader above the four wevtapi calls: event times,
// the XML of rendered events as Windows writes it, the render buffer, the
// batched query with its handles, the query texts and the three services.
// The calls themselves are played by a stand-in that serves rendered XML.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "import/eventlog.h"
#include "support/sandbox.h"
#include "unit/import/events.h"

namespace tallox {
namespace {

using Handle = platform::EvtApi::Handle;

// Decodes UTF-8 by its lead byte into code points and writes those above 0xFFFF as surrogate
// pairs. For example, U+1D11E becomes 0xD11E after subtracting 0x10000, which gives 0xD834 0xDD1E.
// It expects well-formed input.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// A rendered event as Windows writes it: the System element with its usual
// children and the event's data items.
std::string eventXML(const std::string& provider, const std::string& id, const std::string& time,
                     const std::vector<std::pair<std::string, std::string>>& data = {},
                     const std::string& idAttrs = "") {
  // The EventID attributes are inserted into the start tag, so callers can add Qualifiers.
  std::string x =
      "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
      "<Provider Name='" +
      provider + "' Guid='{A68CA8B7-004F-D7B6-A698-07E2DE0F1F5D}'/><EventID" + idAttrs + ">" + id +
      "</EventID><Version>2</Version><Level>4</Level><Task>1</Task><Opcode>0</Opcode>"
      "<Keywords>0x8000000000000080</Keywords><TimeCreated SystemTime='" +
      time +
      "'/><EventRecordID>11234</EventRecordID><Correlation/><Execution ProcessID='4' "
      "ThreadID='8'/><Channel>System</Channel><Computer>DESKTOP-7K2</Computer><Security "
      "UserID='S-1-5-18'/></System>";
  // EventData appears only when there are data items, and the items keep the given order, so a
  // repeated name stays repeated in the XML.
  if (!data.empty()) {
    x += "<EventData>";
    for (const auto& [k, v] : data) x += "<Data Name='" + k + "'>" + v + "</Data>";
    x += "</EventData>";
  }
  return x + "</Event>";
}

// Plays wevtapi.dll: every log holds rendered events (XML texts) in log
// order; handles are numbers, and every handle given out must be closed.
class FakeEvtApi final : public platform::EvtApi {
 public:
  // Each log's events in log order; a query's cursor walks this list forwards or backwards.
  std::map<std::string, std::vector<std::string>> logs;
  // A query on one of these logs fails before any handle is given out, so there is nothing to
  // close.
  std::set<std::string> failing;  // logs whose query fails
  bool failNext = false;          // EvtNext fails after the first batch
  // A render at one of these positions fails with code 5 and reports no size.
  std::set<size_t> badRender;     // positions that fail to render (error 5)
  // A render at one of these positions always reports a short buffer, whatever size it is given.
  std::set<size_t> alwaysShort;   // positions whose buffer never suffices

  // Records every query's log, text and flags so tests can check what the reader asked for.
  struct Query {
    std::string log, query;
    uint32_t flags;
  };
  std::vector<Query> queries;
  // The number of handles each next call returned, including the final empty batch.
  std::vector<int> batchSizes;
  std::vector<uint32_t> renderSizes;  // buffer bytes of every render call
  // The handles given out and not yet closed. Each test expects this set to be empty, which proves
  // that every query and event handle was closed.
  std::set<Handle> open;

  // Query and event handles share one counter, so a handle never refers to both a query and an
  // event.
  Result<Handle> query(const std::string& log, const std::string& q, uint32_t flags) override {
    queries.push_back({log, q, flags});
    if (failing.count(log)) return fail("EvtQuery: The specified channel could not be found.");
    Handle h = next_++;
    open.insert(h);
    Cursor c;
    c.log = log;
    c.order.resize(logs[log].size());
    for (size_t i = 0; i < c.order.size(); ++i) {
      // When bit 0x200 of the flags is set, the cursor walks the log from its last event to its
      // first.
      c.order[i] = (flags & 0x200) ? c.order.size() - 1 - i : i;
    }
    cursors_[h] = c;
    return h;
  }
  // Returns up to `count` new event handles and advances the cursor. Once the log is used up it
  // returns an empty batch, and the reader stops on that.
  Result<std::vector<Handle>> next(Handle results, int count, int) override {
    Cursor& c = cursors_.at(results);
    // The check on pos > 0 lets the first batch succeed, so the reader has events in hand when the
    // error comes.
    if (failNext && c.pos > 0) return fail("EvtNext: The RPC server is unavailable.");
    std::vector<Handle> out;
    for (; c.pos < c.order.size() && static_cast<int>(out.size()) < count; ++c.pos) {
      Handle h = next_++;
      open.insert(h);
      events_[h] = {c.log, c.order[c.pos]};
      out.push_back(h);
    }
    batchSizes.push_back(static_cast<int>(out.size()));
    return out;
  }
  // `bytes` is the buffer size in bytes. Each call records it before anything else, so failed
  // attempts show up in renderSizes too.
  Rendered render(Handle event, char16_t* buf, uint32_t bytes) override {
    renderSizes.push_back(bytes);
    auto [log, pos] = events_.at(event);
    if (badRender.count(pos)) return {false, 5, 0};
    std::u16string text = utf16(logs[log][pos]);
    // The needed size is the number of UTF-16 units plus a NUL, times 2 bytes.
    const uint32_t need = static_cast<uint32_t>((text.size() + 1) * 2);
    // Code 122 together with the needed size is the short-buffer reply, which the reader answers
    // by retrying with a larger buffer.
    if (need > bytes || alwaysShort.count(pos)) return {false, 122, need};
    std::copy(text.begin(), text.end(), buf);
    buf[text.size()] = 0;
    return {true, 0, need};
  }
  // erase returns 0 for a handle that was closed twice or never given out, and the expectation
  // then fails.
  void close(Handle h) override {
    EXPECT_TRUE(open.erase(h)) << "closed twice or never opened: " << h;
  }

 private:
  struct Cursor {
    std::string log;
    std::vector<size_t> order;
    size_t pos = 0;
  };
  // Starts at 1, so no handle is 0.
  Handle next_ = 1;
  std::map<Handle, Cursor> cursors_;
  std::map<Handle, std::pair<std::string, size_t>> events_;
};

// Builds the seconds value through parseEvtTime itself, so the expected values use the same
// calendar arithmetic as the code under test.
int64_t utc(int y, int mo, int d, int hh, int mm, int ss = 0) {
  return parseEvtTime(format("%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, hh, mm, ss))->sec;
}

// Fraction digits beyond nine are cut off rather than rounded, and offsets are subtracted:
// 07:58:01.5+01:00 and 01:28:01−05:30 both become 06:58:01Z. The forms rejected are a space
// instead of T, a missing zone, a lowercase z, an empty fraction, an offset without a colon,
// trailing text, a two-digit year, and out-of-range fields such as Feb 29 2025, hour 24, minute 60
// or second 60.
TEST(EvtTime, Forms) {
  const int64_t base = 1741157881;  // 2025-03-05T06:58:01Z
  struct {
    const char* text;
    bool ok;
    int64_t sec;
    int32_t nsec;
  } cases[] = {
      {"2025-03-05T06:58:01.5000000Z", true, base, 500000000},  // as Windows writes it
      {"2025-03-05T06:58:01.123456789Z", true, base, 123456789},
      {"2025-03-05T06:58:01.1234567891234Z", true, base, 123456789},
      {"2025-03-05T06:58:01Z", true, base, 0},
      {"2025-03-05T07:58:01.5+01:00", true, base, 500000000},
      {"2025-03-05T01:28:01-05:30", true, base, 0},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0},
      {"1601-01-01T00:00:00.0000000Z", true, -11644473600, 0},
      {"", false, 0, 0},
      {"2025-03-05 06:58:01Z", false, 0, 0},
      {"2025-03-05T06:58:01", false, 0, 0},
      {"2025-03-05T06:58:01.Z", false, 0, 0},
      {"2025-03-05T06:58:01.5000000z", false, 0, 0},
      {"2025-03-05T06:58:01+0100", false, 0, 0},
      {"2025-03-05T06:58:01Z ", false, 0, 0},
      {"2025-13-05T06:58:01Z", false, 0, 0},
      {"2025-02-29T06:58:01Z", false, 0, 0},
      {"2025-03-05T24:00:00Z", false, 0, 0},
      {"2025-03-05T23:60:00Z", false, 0, 0},
      {"2025-03-05T23:59:60Z", false, 0, 0},
      {"25-03-05T06:58:01Z", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseEvtTime(c.text);
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*t, (EvtTime{c.sec, c.nsec}));
    }
  }
}

// Fractions are cut to milliseconds: 567890123 ns becomes ".567". Negative seconds fall before
// 1970, and the last second of year 9999 still formats.
TEST(EvtTime, UTCText) {
  EXPECT_EQ(evtUTC(EvtTime{1741157881, 567890123}), "2025-03-05T06:58:01.567Z");
  EXPECT_EQ(evtUTC(EvtTime{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(evtUTC(EvtTime{-1, 0}), "1969-12-31T23:59:59.000Z");
  EXPECT_EQ(evtUTC(EvtTime{253402300799, 999999999}), "9999-12-31T23:59:59.999Z");
  // Whole seconds survive a round trip through text and back.
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1741157881}, int64_t{4102444800}}) {
    EXPECT_EQ(parseEvtTime(evtUTC(EvtTime{t, 0})), (EvtTime{t, 0}));
  }
}

// Each case must give the same time, which is the "t" carried in TimeCreated.
TEST(EventXML, WindowsRenderings) {
  const std::string t = "2025-03-05T06:58:01.5000000Z";
  struct {
    const char* name;
    std::string xml;
    const char* provider;
    int id;
    std::map<std::string, std::string> data;
  } cases[] = {
      {"Kernel-General 12 with its data",
       eventXML("Microsoft-Windows-Kernel-General", "12", t,
                {{"MajorVersion", "10"}, {"BuildVersion", "22631"}, {"StartTime", t}}),
       "Microsoft-Windows-Kernel-General",
       12,
       {{"MajorVersion", "10"}, {"BuildVersion", "22631"}, {"StartTime", t}}},
      {"EventLog 6005 with qualifiers and blanks around the id, binary data only",
       "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider "
       "Name='EventLog'/><EventID Qualifiers='32768'> 6005 </EventID><TimeCreated SystemTime='" +
           t + "'/></System><EventData><Binary>E907030003000500</Binary></EventData></Event>",
       "EventLog",
       6005,
       {}},
      {"User32 1074: data trimmed, the later of two names wins",
       eventXML("User32", "1074", t,
                {{"param1", "C:\\Windows\\system32\\winlogon.exe (DESKTOP-7K2)"},
                 {"param5", "power off"},
                 {"param7", "  NT AUTHORITY\\SYSTEM\n "},
                 {"param5", "restart"}},
                " Qualifiers='32768'"),
       "User32",
       1074,
       {{"param1", "C:\\Windows\\system32\\winlogon.exe (DESKTOP-7K2)"},
        {"param5", "restart"},
        {"param7", "NT AUTHORITY\\SYSTEM"}}},
      {"Power-Troubleshooter 1 with entities and Czech text",
       eventXML("Microsoft-Windows-Power-Troubleshooter", "1", t,
                {{"SleepTime", "2025-03-05T11:00:00.1234567Z"},
                 {"WakeSourceType", "5"},
                 {"WakeSourceText", "Síťová karta &amp; &lt;Wi-Fi&gt;"}}),
       "Microsoft-Windows-Power-Troubleshooter",
       1,
       {{"SleepTime", "2025-03-05T11:00:00.1234567Z"},
        {"WakeSourceType", "5"},
        {"WakeSourceText", "Síťová karta & <Wi-Fi>"}}},
      {"an unknown provider with id 12",
       eventXML("Microsoft-Windows-FilterManager", "12", t),
       "Microsoft-Windows-FilterManager",
       12,
       {}},
      {"an id that does not start with digits is 0",
       eventXML("Microsoft-Windows-Kernel-Power", "x41", t),
       "Microsoft-Windows-Kernel-Power",
       0,
       {}},
      {"a prefixed namespace and another root name count the same",
       "<e:Ev xmlns:e='http://schemas.microsoft.com/win/2004/08/events/event'><e:System>"
       "<e:Provider Name='Microsoft-Windows-Kernel-Power'/><e:EventID>42</e:EventID>"
       "<e:TimeCreated SystemTime='" +
           t + "'/></e:System><e:EventData><e:Data Name='Reason'>7</e:Data></e:EventData></e:Ev>",
       "Microsoft-Windows-Kernel-Power",
       42,
       {{"Reason", "7"}}},
      {"elements outside their place are ignored",
       "<Event><Provider Name='Wrong'/><System><Provider Name='User32'/><EventID>1074</EventID>"
       "<TimeCreated SystemTime='" +
           t +
           "'/><Data Name='x'>1</Data></System><UserData><Data Name='y'>2</Data></UserData>"
           "</Event>",
       "User32",
       1074,
       {}},
  };
  // A later Data item with the same name replaces the earlier one, values are trimmed, including
  // newlines, and XML entities are decoded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ev = parseEventXML(c.xml);
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->Provider, c.provider);
    EXPECT_EQ(ev->ID, c.id);
    EXPECT_EQ(ev->T, (EvtTime{1741157881, 500000000}));
    EXPECT_EQ(ev->Data, c.data);
  }
}

// Every damaged rendering yields nothing rather than a partial event, and the final check shows
// that the undamaged event still parses.
TEST(EventXML, DamagedRenderingsGiveNothing) {
  const std::string good = eventXML("Microsoft-Windows-Kernel-Power", "42", "2025-03-05T06:58:01Z");
  // Nested entity definitions in a DOCTYPE must be rejected, not expanded.
  std::string bomb =
      "<?xml version='1.0'?><!DOCTYPE Event [<!ENTITY a 'aaaaaaaaaa'>"
      "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
      "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
      "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
      "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'><!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>"
      "]><Event><System><Provider Name='&i;'/><EventID>42</EventID><TimeCreated "
      "SystemTime='2025-03-05T06:58:01Z'/></System></Event>";
  // "&nbsp;" is not one of the entities XML defines, so it counts as damage. A text that does not
  // parse as a time is rejected like a missing time.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"empty", ""},
      {"not XML", "EvtRender failed"},
      {"cut off", good.substr(0, good.size() / 2)},
      {"two roots", good + good},
      {"bad entity", eventXML("User32", "1074", "2025-03-05T06:58:01Z", {{"p", "a &nbsp; b"}})},
      {"no time",
       "<Event><System><Provider Name='User32'/><EventID>1074</EventID></System></Event>"},
      {"a time that does not parse", eventXML("User32", "1074", "yesterday")},
      {"an entity expansion bomb", bomb},
      {"invalid UTF-8",
       "<Event><System><Provider Name='\xff\xfe'/><EventID>1</EventID>"
       "<TimeCreated SystemTime='2025-03-05T06:58:01Z'/></System></Event>"},
  };
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseEventXML(xml).has_value());
  }
  EXPECT_TRUE(parseEventXML(good).has_value());
}

// The text ends at the first NUL, or at the given length when there is none. Unpaired surrogates
// become U+FFFD, written as the bytes EF BF BD.
TEST(EventXML, RenderBufferText) {
  const std::u16string text = u"<a b='Síť 𝄞'/>";
  std::u16string buf = text + u'\0' + u"garbage after the NUL";
  EXPECT_EQ(evtBufferText(buf.data(), buf.size()), "<a b='Síť 𝄞'/>");
  EXPECT_EQ(evtBufferText(text.data(), text.size()), "<a b='Síť 𝄞'/>");  // no NUL at all
  // A length of 4 leaves out the trailing 0, so the lone surrogates are the last units read.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(evtBufferText(lone, 4),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

// The power query lists twelve event ids and includes its start time with >=. The last-event query
// excludes both of its bounds, and times are written in UTC with milliseconds.
TEST(EventLog, QueryTexts) {
  EXPECT_EQ(
      powerEventQuery(EvtTime{1740783600, 0}),
      "*[System[(EventID=1 or EventID=12 or EventID=13 or EventID=41 or EventID=42 or "
      "EventID=107 or EventID=109 or EventID=506 or EventID=507 or EventID=1074 or "
      "EventID=6005 or EventID=6006) and TimeCreated[@SystemTime>='2025-02-28T23:00:00.000Z']]]");
  EXPECT_EQ(lastEventQuery(1741158000, 1741176000),
            "*[System[TimeCreated[@SystemTime>'2025-03-05T07:00:00.000Z' and "
            "@SystemTime<'2025-03-05T12:00:00.000Z']]]");
}

TEST(EventLog, PowerEventsOfTheSystemLog) {
  FakeEvtApi api;
  // Builds an event time on Mar 5, 2025 in the form Windows writes, with seven fraction digits.
  auto t = [](int hh, int mm) { return format("2025-03-05T%02d:%02d:00.0000000Z", hh, mm); };
  api.logs["System"] = {
      eventXML("Microsoft-Windows-Kernel-General", "12", t(6, 58)),
      eventXML("Microsoft-Windows-FilterManager", "12", t(6, 58)),  // listed id, other provider
      "<Event>damaged",
      eventXML("EventLog", "6005", t(6, 59)),
      eventXML("Microsoft-Windows-Kernel-Power", "42", t(11, 0)),
      eventXML("Microsoft-Windows-Power-Troubleshooter", "1", t(11, 45),
               {{"SleepTime", t(11, 0)}, {"WakeTime", t(11, 44)}}),
      eventXML("User32", "1074", t(15, 30), {{"param7", "DESKTOP-7K2\\jan"}}),
  };
  WindowsEventLog log(api);
  // Only known provider and id pairs are kept, in log order: FilterManager's id 12 is dropped, and
  // the damaged text is skipped without an error.
  PowerEvents got = log.readPowerEvents(EvtTime{utc(2025, 3, 5, 0, 0), 0});
  EXPECT_FALSE(got.error) << got.error.message();
  std::vector<std::pair<std::string, int>> ids;
  for (const RawEvent& e : got.events) ids.emplace_back(e.Provider, e.ID);
  EXPECT_EQ(ids,
            (std::vector<std::pair<std::string, int>>{{"Microsoft-Windows-Kernel-General", 12},
                                                      {"EventLog", 6005},
                                                      {"Microsoft-Windows-Kernel-Power", 42},
                                                      {"Microsoft-Windows-Power-Troubleshooter", 1},
                                                      {"User32", 1074}}));
  ASSERT_EQ(api.queries.size(), 1u);
  EXPECT_EQ(api.queries[0].log, "System");
  EXPECT_EQ(api.queries[0].query, powerEventQuery(EvtTime{utc(2025, 3, 5, 0, 0), 0}));
  // The flags lack bit 0x200, which the FakeEvtApi reads as newest first, so power events arrive
  // oldest first.
  EXPECT_EQ(api.queries[0].flags, 0x1001u);
  EXPECT_TRUE(api.open.empty()) << "handles left open";
}

// Events come 64 at a time; a visitor that stops gets nothing more, the rest
// of the batch is still closed and no further batch is fetched.
TEST(EventLog, BatchesAndStop) {
  FakeEvtApi api;
  for (int i = 0; i < 150; ++i) {
    api.logs["System"].push_back(eventXML("User32", std::to_string(i), "2025-03-05T06:58:01Z"));
  }
  std::vector<int> seen;
  // The visitor returns false at id 69 after recording it, so 70 ids are seen. Id 69 sits in the
  // second batch of 64, and no third batch is fetched.
  Error e = evtQuery(api, "System", "*", false, [&seen](const RawEvent& ev) {
    seen.push_back(ev.ID);
    return ev.ID < 69;
  });
  EXPECT_FALSE(e);
  EXPECT_EQ(seen.size(), 70u);
  EXPECT_EQ(seen.back(), 69);
  EXPECT_EQ(api.batchSizes, (std::vector<int>{64, 64}));
  EXPECT_TRUE(api.open.empty());

  seen.clear();
  api.batchSizes.clear();
  // Reading newest first: 150 events come as 64 + 64 + 22, and a fourth, empty batch ends the
  // loop.
  e = evtQuery(api, "System", "*", true, [&seen](const RawEvent& ev) {
    seen.push_back(ev.ID);
    return true;
  });
  EXPECT_FALSE(e);
  ASSERT_EQ(seen.size(), 150u);
  EXPECT_EQ(seen.front(), 149);  // newest first
  EXPECT_EQ(api.batchSizes, (std::vector<int>{64, 64, 22, 0}));
  // 0x1201 is 0x1001 with the reverse bit added.
  EXPECT_EQ(api.queries.back().flags, 0x1201u);
  EXPECT_TRUE(api.open.empty());
}

TEST(EventLog, QueryErrors) {
  FakeEvtApi api;
  api.logs["System"] = std::vector<std::string>(
      100, eventXML("Microsoft-Windows-Kernel-General", "12", "2025-03-05T06:58:01Z"));
  // The first batch of 64 succeeds, and the next call fails.
  api.failNext = true;
  WindowsEventLog log(api);
  PowerEvents got = log.readPowerEvents(EvtTime{});
  EXPECT_EQ(got.error.message(), "EvtNext: The RPC server is unavailable.");
  // The error comes back together with the events read before it.
  EXPECT_EQ(got.events.size(), 64u) << "the events before the error are kept";
  EXPECT_TRUE(api.open.empty());

  // A failing query gives its error and no events, and oldestEvent then reports the zero time.
  api.failing.insert("System");
  got = log.readPowerEvents(EvtTime{});
  EXPECT_EQ(got.error.message(), "EvtQuery: The specified channel could not be found.");
  EXPECT_TRUE(got.events.empty());
  EXPECT_TRUE(log.oldestEvent().isZero());
}

// An event larger than the 8192-unit buffer is rendered again with the size
// that was reported plus 16 units, and the buffer keeps its new size; one that
// still does not fit, or fails otherwise, is skipped.
TEST(EventLog, LargeEvents) {
  FakeEvtApi api;
  const std::string big(20 * 1024, 'x');
  api.logs["System"] = {
      eventXML("Microsoft-Windows-Kernel-General", "12", "2025-03-05T06:58:01Z"),
      eventXML("Microsoft-Windows-Kernel-Power", "41", "2025-03-05T07:00:00Z",
               {{"BugcheckCode", "0"}, {"Padding", big}}),
      eventXML("Microsoft-Windows-Kernel-Power", "42", "2025-03-05T08:00:00Z"),
      eventXML("Microsoft-Windows-Kernel-Power", "41", "2025-03-05T09:00:00Z", {{"P", big}}),
      eventXML("Microsoft-Windows-Kernel-Power", "41", "2025-03-05T10:00:00Z"),
  };
  // Event 3 is too large even after its retry. Event 4 fails with a code other than a short
  // buffer.
  api.alwaysShort.insert(3);
  api.badRender.insert(4);
  std::vector<RawEvent> seen;
  EXPECT_FALSE(evtQuery(api, "System", "*", false, [&seen](const RawEvent& ev) {
    seen.push_back(ev);
    return true;
  }));
  // Event 1 fits after its retry and keeps its 20 KiB data value. Events 3 and 4 are skipped, so
  // 0, 1 and 2 remain.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].ID, 41);
  EXPECT_EQ(seen[1].Data.at("Padding"), big);
  EXPECT_EQ(seen[2].ID, 42);
  // Needed bytes are (units + 1) × 2, and the retry size is (needed / 2 + 16) × 2 bytes. The first
  // buffer is 8192 units, which is 16384 bytes.
  auto sizeFor = [&api](size_t i) {
    const uint32_t needed = static_cast<uint32_t>(utf16(api.logs["System"][i]).size() * 2 + 2);
    return (needed / 2 + 16) * 2;
  };
  // the buffer grows for event 1 and stays; event 3 grows it once more and
  // is dropped after its second try; event 4 fails at once
  EXPECT_EQ(api.renderSizes, (std::vector<uint32_t>{16384, 16384, sizeFor(1), sizeFor(1),
                                                    sizeFor(1), sizeFor(3), sizeFor(3)}))
      << "render sizes";
}

// An empty or reversed window returns 0 without querying any log.
TEST(EventLog, LastEventBetween) {
  FakeEvtApi api;
  WindowsEventLog log(api);
  const int64_t a = utc(2025, 3, 5, 7, 0), b = utc(2025, 3, 5, 12, 0);
  // no query for an empty or reversed window
  EXPECT_EQ(log.lastEventBetween(b, a), 0);
  EXPECT_EQ(log.lastEventBetween(a, a), 0);
  EXPECT_TRUE(api.queries.empty());

  api.logs["System"] = {eventXML("Service Control Manager", "7036", "2025-03-05T09:00:00.9Z"),
                        eventXML("Service Control Manager", "7036", "2025-03-05T10:15:30.9Z")};
  api.logs["Application"] = {eventXML("Outlook", "63", "2025-03-05T08:00:00Z"),
                             eventXML("Outlook", "63", "2025-03-05T11:47:12.7Z")};
  // Both logs are asked, newest first. The result is the later of the two newest events, with the
  // fraction dropped: 11:47:12.7 gives 11:47:12.
  EXPECT_EQ(log.lastEventBetween(a, b), utc(2025, 3, 5, 11, 47, 12));
  ASSERT_EQ(api.queries.size(), 2u);
  EXPECT_EQ(api.queries[0].log, "System");
  EXPECT_EQ(api.queries[1].log, "Application");
  for (const auto& q : api.queries) {
    EXPECT_EQ(q.query, lastEventQuery(a, b));
    EXPECT_EQ(q.flags, 0x1201u);
  }
  // the System log's newest event is the later one; an unreadable log counts as none
  api.logs["Application"].pop_back();
  // Once Application's last event is removed, its newest is 08:00, and System's 10:15:30 wins.
  EXPECT_EQ(log.lastEventBetween(a, b), utc(2025, 3, 5, 10, 15, 30));
  api.failing.insert("System");
  // With System failing, only Application counts. With both failing the result is 0, as for an
  // empty window.
  EXPECT_EQ(log.lastEventBetween(a, b), utc(2025, 3, 5, 8, 0));
  api.failing.insert("Application");
  EXPECT_EQ(log.lastEventBetween(a, b), 0);
  EXPECT_TRUE(api.open.empty());
}

// An empty log gives the zero time. Otherwise the first event of an oldest-first "*" query is
// returned with its fraction: ".25" becomes 250000000 ns.
TEST(EventLog, OldestEvent) {
  FakeEvtApi api;
  WindowsEventLog log(api);
  EXPECT_TRUE(log.oldestEvent().isZero()) << "an empty log";
  api.logs["System"] = {eventXML("EventLog", "6005", "2024-11-02T08:01:02.25Z"),
                        eventXML("EventLog", "6006", "2025-03-05T08:00:00Z")};
  EXPECT_EQ(log.oldestEvent(), (EvtTime{utc(2024, 11, 2, 8, 1, 2), 250000000}));
  EXPECT_EQ(api.queries.back().query, "*");
  EXPECT_EQ(api.queries.back().flags, 0x1001u);
  EXPECT_TRUE(api.open.empty());
}

// The language is reset so that the expected message is the Czech default. The system interface's
// query error reaches readPowerEvents unchanged, while the other two readers report 0 and the zero
// time.
TEST(EventLog, SystemInterfaceOnLinux) {
  resetLangForTest();
  auto q = platform::systemEvtApi().query("System", "*", 0x1001);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "Protokol událostí Windows je dostupný jen ve Windows");
  WindowsEventLog log(platform::systemEvtApi());
  PowerEvents got = log.readPowerEvents(EvtTime{});
  EXPECT_EQ(got.error.message(), "Protokol událostí Windows je dostupný jen ve Windows");
  EXPECT_EQ(log.lastEventBetween(1, 2), 0);
  EXPECT_TRUE(log.oldestEvent().isZero());
}

// Resetting the language at the start keeps a language set by an earlier test from leaking into
// the descriptions.
TEST(Vocabulary, KindsAndDescriptions) {
  resetLangForTest();
  struct {
    const char* provider;
    int id;
    int kind;
    const char* cs;
    const char* en;
  } cases[] = {
      {"Microsoft-Windows-Kernel-General", 12, kOn, "start Windows", "start Windows"},
      {"Microsoft-Windows-Kernel-General", 13, kOff, "vypnutí Windows", "Windows shutdown"},
      {"Microsoft-Windows-Kernel-Power", 41, kOn, "start po pádu / výpadku",
       "start after a crash / power cut"},
      {"Microsoft-Windows-Kernel-Power", 42, kOff, "uspání / hibernace", "sleep / hibernation"},
      {"Microsoft-Windows-Kernel-Power", 107, kOn, "probuzení", "wake-up"},
      {"Microsoft-Windows-Kernel-Power", 109, kOff, "vypínání", "shutting down"},
      {"Microsoft-Windows-Kernel-Power", 506, kOff, "Modern Standby (displej zhasl, spánek)",
       "Modern Standby (display off, sleep)"},
      {"Microsoft-Windows-Kernel-Power", 507, kOn, "konec Modern Standby", "konec Modern Standby"},
      {"EventLog", 6005, kOn, "start protokolu (start Windows)", "start protokolu (start Windows)"},
      {"EventLog", 6006, kOff, "konec protokolu (vypnutí)", "end of log (shutdown)"},
      {"User32", 1074, kOff, "vypnutí / restart spuštěné", "shutdown / restart started"},
      {"Microsoft-Windows-Power-Troubleshooter", 1, kOn, "návrat ze spánku", "resume from sleep"},
      {"kernel", 1, kOn, "start systému (nový boot)", "system start (new boot)"},
      {"systemd-logind", 2, kOff, "vypnutí systému", "system power-off"},
      {"systemd-logind", 3, kOff, "restart systému", "system reboot"},
      {"systemd-sleep", 4, kOff, "uspání / hibernace", "sleep / hibernation"},
      {"systemd-sleep", 5, kOn, "návrat ze spánku", "resume from sleep"},
      {"kernel", 6, kOff, "uspání (jádro)", "sleep (kernel)"},
      {"kernel", 7, kOn, "probuzení (jádro)", "wake-up (kernel)"},
      // providers compare exactly; other pairs are no power events
      {"microsoft-windows-kernel-general", 12, kNotPower, "", ""},
      {"Microsoft-Windows-Kernel-General ", 12, kNotPower, "", ""},
      {"Microsoft-Windows-Kernel-Power", 12, kNotPower, "", ""},
      {"EventLog", 6013, kNotPower, "", ""},
      {"kernel", 2, kNotPower, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.id));
    // The kind depends on the exact provider text and the id. A case difference, a trailing space
    // or an unlisted id gives kNotPower and an empty description.
    EXPECT_EQ(evKind(c.provider, c.id), c.kind);
    // test::ev builds the event from the provider and id; evDesc is then read in each language.
    RawEvent e = test::ev(c.provider, c.id, 0);
    setLang("cs");
    EXPECT_EQ(evDesc(e), c.cs);
    setLang("en");
    EXPECT_EQ(evDesc(e), c.en);
  }
  resetLangForTest();
}

}  // namespace
}  // namespace tallox
