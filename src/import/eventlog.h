#pragma once
// The Windows event-log reader: structured queries against the System and
// Application logs through the four calls of wevtapi.dll (platform/eventlog.h),
// events rendered as XML and parsed into RawEvent. Everything here but those
// four calls is ordinary code that builds and runs on every system.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "import/powerlog.h"
#include "platform/eventlog.h"

namespace tallox {

// Parses an event's creation time. Accepted: RFC 3339 date and time with an
// optional fractional second of any length (kept to nanoseconds) and a zone
// that is "Z" or a numeric offset ±HH:MM. This covers the form Windows writes
// (exactly seven fractional digits and "Z") and the form without a fraction.
// nullopt for anything else, also for a date or time out of range.
std::optional<EvtTime> parseEvtTime(std::string_view text);

// The instant in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ, the form used inside queries.
std::string evtUTC(EvtTime t);

// The fields of a rendered event: System/Provider@Name, System/EventID (its
// trimmed text's leading decimal number, 0 without one),
// System/TimeCreated@SystemTime (parseEvtTime) and every EventData/Data
// element (@Name → its text, trimmed; the later of two names wins). Element
// names count without their namespace; the root element's name is free.
// nullopt when the XML does not parse or the time does not.
std::optional<RawEvent> parseEventXML(std::string_view xml);

// The UTF-8 text of a UTF-16 render buffer up to its first NUL (or its end);
// a lone surrogate becomes U+FFFD.
std::string evtBufferText(const char16_t* buf, size_t units);

// Renders one event into `buffer` (reused across events): a buffer too small
// (system error 122) is replaced once by one of the reported bytes ÷ 2 + 16
// units and the rendering tried again. nullopt when the rendering fails, a
// second time too small, or the XML or its time does not parse.
std::optional<RawEvent> renderEvent(platform::EvtApi& api, platform::EvtApi::Handle event,
                                    std::vector<char16_t>& buffer);

// Runs one query against a log of the local PC and gives the visitor each
// event that renders, oldest first (newest first with `reverse`), until it
// returns false. Events are fetched 64 at a time and every handle is closed.
// Errors: the query's and EvtNext's (the end of the results is none).
using EvtVisitor = std::function<bool(const RawEvent&)>;
Error evtQuery(platform::EvtApi& api, const std::string& log, const std::string& query,
               bool reverse, const EvtVisitor& visit);

// The query for the power events since an instant:
// *[System[(EventID=1 or EventID=12 or …) and TimeCreated[@SystemTime>='…']]]
std::string powerEventQuery(EvtTime since);
// The query for the events strictly between two whole seconds.
std::string lastEventQuery(int64_t a, int64_t b);

// The Windows event log as a power-event source.
class WindowsEventLog final : public PowerEventSource {
 public:
  explicit WindowsEventLog(platform::EvtApi& api) : api_(api) {}

  // The power events of the "System" log (kinds kOn and kOff only: an event
  // with a listed id but another provider is dropped).
  PowerEvents readPowerEvents(EvtTime since) override;
  // The later of the newest "System" and the newest "Application" event in
  // the window; query errors count as no event.
  int64_t lastEventBetween(int64_t a, int64_t b) override;
  // The first event of the "System" log.
  EvtTime oldestEvent() override;
  LogWords words() const override;

 private:
  platform::EvtApi& api_;
};

}  // namespace tallox
