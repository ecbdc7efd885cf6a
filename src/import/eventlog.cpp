/*
 * Turns Windows event-log records into RawEvent values and uses them to answer the three questions
 * of a PowerEventSource. evtQuery runs a query through the EvtApi and fetches handles in batches.
 * It renders each handle with renderEvent and then closes it. renderEvent converts the UTF-16 XML
 * to UTF-8 with evtBufferText and hands it to parseEventXML, whose expat callbacks fill an
 * XmlEvent and whose time goes through parseEvtTime. Instants inside the query texts are written
 * by evtUTC, and the WindowsEventLog methods differ only in query, direction and when their
 * visitor stops.
 */
#include "import/eventlog.h"

#include <expat.h>

#include <climits>
#include <memory>

#include "core/format.h"
#include "core/utf8.h"

namespace tallox {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts the year from March, so February and its leap day come last: January 2025 is month
  // index 10 of year 2024.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; the -399 makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The day within the March-based year: 1 March gives 0, and 1 January gives (153*10+2)/5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date yields 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int monthDays(int64_t y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly n digits at s[i]; false when they are not all digits.
bool digits(std::string_view s, size_t& i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  out = v;
  return true;
}

bool literal(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// The leading decimal number of a trimmed text; 0 without one or when it
// does not fit.
int leadingInt(std::string_view text) {
  std::string t = trimSpace(text);
  int64_t v = 0;
  size_t i = 0;
  // Stops at the first non-digit, so "4624 x" gives 4624, while a sign or letter in front gives 0.
  for (; i < t.size() && isDigit(t[i]); ++i) {
    v = v * 10 + (t[i] - '0');
    // Checked after each digit, so v never holds more than one digit past INT_MAX and the int64_t
    // cannot overflow.
    if (v > INT_MAX) return 0;
  }
  return static_cast<int>(v);
}

// The rendered event, collected by expat's callbacks. Element names arrive as
// "namespace\x01local" or as "local"; only the local part counts.
struct XmlEvent {
  std::vector<std::string> path;  // local names from the root
  RawEvent ev;
  // The SystemTime text is kept raw until the whole document has been read; idText and dataText
  // collect text that expat may deliver in several pieces.
  std::string time;
  std::string idText;
  std::string dataName;
  std::string dataText;
  bool inData = false;

  static std::string local(const XML_Char* name) {
    std::string_view n(name);
    size_t sep = n.rfind('\x01');
    return std::string(sep == std::string_view::npos ? n : n.substr(sep + 1));
  }
  static std::string attr(const XML_Char** atts, std::string_view want) {
    for (size_t i = 0; atts[i]; i += 2) {
      if (local(atts[i]) == want) return atts[i + 1];
    }
    return "";
  }
  // The element path below the root: {"System", "Provider"} and so on.
  bool at(std::initializer_list<std::string_view> below) const {
    // {"System","Provider"} matches exactly the path {root, "System", "Provider"}, whatever the
    // root is called, and nothing deeper or shallower.
    if (path.size() != below.size() + 1) return false;
    size_t k = 1;
    for (std::string_view n : below) {
      if (path[k++] != n) return false;
    }
    return true;
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* x = static_cast<XmlEvent*>(self);
    // The element is pushed before the checks, so at() sees the path including it; onEnd pops only
    // after making its own checks.
    x->path.push_back(local(name));
    if (x->at({"System", "Provider"})) {
      x->ev.Provider = attr(atts, "Name");
    } else if (x->at({"System", "TimeCreated"})) {
      x->time = attr(atts, "SystemTime");
    } else if (x->at({"System", "EventID"})) {
      x->idText.clear();
    } else if (x->at({"EventData", "Data"})) {
      x->inData = true;
      x->dataName = attr(atts, "Name");
      x->dataText.clear();
    }
  }
  static void onEnd(void* self, const XML_Char*) {
    auto* x = static_cast<XmlEvent*>(self);
    if (x->at({"System", "EventID"})) {
      x->ev.ID = leadingInt(x->idText);
    } else if (x->at({"EventData", "Data"})) {
      // A repeated Name overwrites the earlier value, and a Data element without Name is stored
      // under the key attr returns for a missing attribute.
      x->ev.Data[x->dataName] = trimSpace(x->dataText);
      x->inData = false;
    }
    x->path.pop_back();
  }
  // Text is kept only while the innermost element is EventID or Data at the expected depth, so
  // text inside their child elements is left out.
  static void onText(void* self, const XML_Char* s, int len) {
    auto* x = static_cast<XmlEvent*>(self);
    if (x->at({"System", "EventID"})) {
      x->idText.append(s, static_cast<size_t>(len));
    } else if (x->inData && x->at({"EventData", "Data"})) {
      x->dataText.append(s, static_cast<size_t>(len));
    }
  }
};

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr size_t kRenderUnits = 8192;
constexpr int kBatch = 64;
constexpr int kNextTimeoutMs = 5000;
constexpr uint32_t kQueryFlags = 0x1001;   // EvtQueryChannelPath | EvtQueryTolerateQueryErrors
constexpr uint32_t kQueryReverse = 0x200;  // EvtQueryReverseDirection

}  // namespace

std::optional<EvtTime> parseEvtTime(std::string_view s) {
  size_t i = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, i, 4, y) || !literal(s, i, '-') || !digits(s, i, 2, mo) || !literal(s, i, '-') ||
      !digits(s, i, 2, d) || !literal(s, i, 'T') || !digits(s, i, 2, h) || !literal(s, i, ':') ||
      !digits(s, i, 2, mi) || !literal(s, i, ':') || !digits(s, i, 2, sec)) {
    return std::nullopt;
  }
  // The day is checked against the month's length: 2024-02-29 passes and 2025-02-29 fails. A
  // second of 60 fails too.
  if (mo < 1 || mo > 12 || d < 1 || d > monthDays(y, mo) || h > 23 || mi > 59 || sec > 59) {
    return std::nullopt;
  }
  int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t n = 0;
    for (; i < s.size() && isDigit(s[i]); ++i, ++n) {
      // Only the first nine digits count; later digits are read but dropped. The seven digits
      // 1234567 become 123456700 ns after the padding loop.
      if (n < 9) nsec = nsec * 10 + (s[i] - '0');
    }
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) nsec *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0;
    if (!digits(s, i, 2, oh) || !literal(s, i, ':') || !digits(s, i, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00Z.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t t = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset;
  return EvtTime{t, nsec};
}

std::string evtUTC(EvtTime t) {
  // Floor division, so negative instants fall on the previous day: sec -1 gives days -1 and rest
  // 86399, which is 1969-12-31T23:59:59. The fraction below is truncated to milliseconds.
  int64_t days = t.sec >= 0 ? t.sec / 86400 : -((-t.sec + 86399) / 86400);
  int64_t rest = t.sec - days * 86400;
  int64_t y;
  int m, d;
  civilFromDays(days, y, m, d);
  return format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d, rest / 3600, rest / 60 % 60,
                rest % 60, t.nsec / 1000000);
}

std::optional<RawEvent> parseEventXML(std::string_view xml) {
  std::unique_ptr<XML_ParserStruct, ParserFree> p(XML_ParserCreateNS(nullptr, '\x01'));
  if (!p) return std::nullopt;
  XmlEvent x;
  XML_SetUserData(p.get(), &x);
  XML_SetElementHandler(p.get(), &XmlEvent::onStart, &XmlEvent::onEnd);
  XML_SetCharacterDataHandler(p.get(), &XmlEvent::onText);
  // one call per gigabyte at most: XML_Parse counts in int
  constexpr size_t kChunk = 1u << 30;
  size_t off = 0;
  // A do-while, so even an empty text reaches XML_Parse once with the final flag and expat judges
  // it.
  do {
    size_t n = std::min(kChunk, xml.size() - off);
    bool last = off + n == xml.size();
    if (XML_Parse(p.get(), xml.data() + off, static_cast<int>(n), last) != XML_STATUS_OK) {
      return std::nullopt;
    }
    off += n;
  } while (off < xml.size());
  // The time is checked only after the whole document parses, so an event without a readable
  // SystemTime is dropped.
  auto t = parseEvtTime(x.time);
  if (!t) return std::nullopt;
  x.ev.T = *t;
  return std::move(x.ev);
}

std::string evtBufferText(const char16_t* buf, size_t units) {
  std::string out;
  auto put = [&out](uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // Stops at the first NUL, because the buffer is reused and anything after the NUL may be left
  // over from an earlier event.
  for (size_t i = 0; i < units && buf[i] != 0; ++i) {
    uint32_t c = buf[i];
    // A high surrogate followed by a low one forms a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, which is written as four bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && buf[i + 1] >= 0xDC00 && buf[i + 1] < 0xE000) {
      put(0x10000 + ((c - 0xD800) << 10) + (buf[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  return out;
}

std::optional<RawEvent> renderEvent(platform::EvtApi& api, platform::EvtApi::Handle event,
                                    std::vector<char16_t>& buffer) {
  if (buffer.empty()) buffer.assign(kRenderUnits, 0);
  auto bytes = [&buffer] { return static_cast<uint32_t>(buffer.size() * sizeof(char16_t)); };
  auto r = api.render(event, buffer.data(), bytes());
  if (!r.ok) {
    if (r.error != kErrorInsufficientBuffer) return std::nullopt;
    // r.used is in bytes, so halving it gives units: 20000 bytes gives 10016 units. Only one retry
    // is made.
    buffer.assign(r.used / 2 + 16, 0);
    r = api.render(event, buffer.data(), bytes());
    if (!r.ok) return std::nullopt;
  }
  return parseEventXML(evtBufferText(buffer.data(), buffer.size()));
}

Error evtQuery(platform::EvtApi& api, const std::string& log, const std::string& query,
               bool reverse, const EvtVisitor& visit) {
  auto results = api.query(log, query, kQueryFlags | (reverse ? kQueryReverse : 0));
  if (!results) return results.error();
  std::vector<char16_t> buffer(kRenderUnits, 0);
  bool stopped = false;
  Error err;
  while (!stopped) {
    // An empty batch ends the results without error; a failing EvtNext ends the loop and its error
    // is returned.
    auto batch = api.next(*results, kBatch, kNextTimeoutMs);
    if (!batch) {
      err = batch.error();
      break;
    }
    if (batch->empty()) break;
    for (platform::EvtApi::Handle h : *batch) {
      auto ev = renderEvent(api, h, buffer);
      // Every handle in the batch is rendered and closed, including those after the visitor has
      // returned false.
      api.close(h);
      // An event that fails to render is skipped silently.
      if (ev && !stopped && !visit(*ev)) stopped = true;
    }
  }
  api.close(*results);
  return err;
}

std::string powerEventQuery(EvtTime since) {
  std::string ids;
  for (int id : kPowerEventIDs) {
    if (!ids.empty()) ids += " or ";
    ids += format("EventID=%d", id);
  }
  return format("*[System[(%s) and TimeCreated[@SystemTime>='%s']]]", ids, evtUTC(since));
}

std::string lastEventQuery(int64_t a, int64_t b) {
  return format("*[System[TimeCreated[@SystemTime>'%s' and @SystemTime<'%s']]]",
                evtUTC(EvtTime{a, 0}), evtUTC(EvtTime{b, 0}));
}

PowerEvents WindowsEventLog::readPowerEvents(EvtTime since) {
  PowerEvents out;
  out.error = evtQuery(api_, "System", powerEventQuery(since), false, [&out](const RawEvent& ev) {
    if (evKind(ev.Provider, ev.ID) != kNotPower) out.events.push_back(ev);
    return true;
  });
  return out;
}

int64_t WindowsEventLog::lastEventBetween(int64_t a, int64_t b) {
  if (a >= b) return 0;
  const std::string q = lastEventQuery(a, b);
  int64_t r = 0;
  for (const char* log : {"System", "Application"}) {
    (void)evtQuery(api_, log, q, true, [&r](const RawEvent& ev) {
      // Reverse order makes the first rendered event the newest, so the visitor stops at once. r
      // keeps the later answer of the two logs and is 0 when neither has an event.
      if (ev.T.sec > r) r = ev.T.sec;
      return false;
    });
  }
  return r;
}

EvtTime WindowsEventLog::oldestEvent() {
  EvtTime t;
  (void)evtQuery(api_, "System", "*", false, [&t](const RawEvent& ev) {
    // Forward order, stopping at the first rendered event, which is the oldest; t stays
    // default-constructed when none renders or the query fails.
    t = ev.T;
    return false;
  });
  return t;
}

LogWords WindowsEventLog::words() const {
  return {"import z protokolu Windows", "Nejdřív načti náhled z protokolu Windows"};
}

}  // namespace tallox
