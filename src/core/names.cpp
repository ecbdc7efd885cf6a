/*
 * Turns months, weekdays, numbers, hour counts and dates into text in the language langUsed
 * reports, using Czech tables and separators unless it is "en". The name lookups index fixed
 * tables by month 1–12 or by weekday with Sunday = 0. fmtNum groups the digits by hand on top of
 * std::to_chars so that the separators follow the language. hStr and signedH build on fmtNum, and
 * fmtHours builds on trimDec.
 */
#include "core/names.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"

namespace tallox {

namespace {

// Indexed with Sunday = 0, the same order as LocalTime::weekday and weekdayOf.
constexpr const char* kDowCs[7] = {"Ne", "Po", "Út", "St", "Čt", "Pá", "So"};
constexpr const char* kDowEn[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
constexpr const char* kWeekdayCs[7] = {"neděle",  "pondělí", "úterý", "středa",
                                       "čtvrtek", "pátek",   "sobota"};
constexpr const char* kWeekdayEn[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthCs[12] = {"Leden",  "Únor",   "Březen",   "Duben",
                                      "Květen", "Červen", "Červenec", "Srpen",
                                      "Září",   "Říjen",  "Listopad", "Prosinec"};
constexpr const char* kMonthEn[12] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};
constexpr const char* kMonthShortCs[12] = {"Led", "Úno", "Bře", "Dub", "Kvě", "Čvn",
                                           "Čvc", "Srp", "Zář", "Říj", "Lis", "Pro"};
constexpr const char* kMonthShortEn[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthGenCs[12] = {"ledna",  "února",  "března",    "dubna",
                                         "května", "června", "července",  "srpna",
                                         "září",   "října",  "listopadu", "prosince"};

// Asked on every call, so a change of language shows in the next text.
bool english() {
  return langUsed() == "en";
}

// Out-of-range months are clamped rather than refused: 0 gives index 0 (January) and 13 gives 11
// (December).
int monthIndex(int month) {
  return std::clamp(month, 1, 12) - 1;
}

}  // namespace

// --- names ----------------------------------------------------------------------

std::string monthName(int month) {
  // Unlike monthShort and monthGenitive, a month out of range gives an empty text instead of a
  // clamped name.
  if (month < 1 || month > 12) return "";
  return (english() ? kMonthEn : kMonthCs)[month - 1];
}

std::string monthShort(int month) {
  return (english() ? kMonthShortEn : kMonthShortCs)[monthIndex(month)];
}

std::string monthGenitive(int month) {
  return (english() ? kMonthEn : kMonthGenCs)[monthIndex(month)];
}

std::string weekdayShort(int weekday) {
  if (weekday < 0 || weekday > 6) return "";
  return (english() ? kDowEn : kDowCs)[weekday];
}

std::string weekdayName(int weekday) {
  // The double modulo keeps negative values in range: -1 gives (−1 % 7 + 7) % 7 = 6, which is
  // Saturday.
  int i = ((weekday % 7) + 7) % 7;
  return (english() ? kWeekdayEn : kWeekdayCs)[i];
}

// --- numbers, hours and dates ------------------------------------------------------

std::string fmtNum(int decimals, double x) {
  decimals = std::clamp(decimals, 0, 20);
  if (!std::isfinite(x)) return "—";
  char buf[400];
  // Only the magnitude is formatted, and the sign is added in front afterwards, so the grouping
  // works on digits alone. -0.04 with one decimal rounds to "0.0" yet still gets "−", giving
  // "−0,0".
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "—";
  std::string digits(buf, r.ptr);
  std::string intPart = digits;
  std::string frac;
  if (size_t dot = digits.find('.'); dot != std::string::npos) {
    intPart = digits.substr(0, dot);
    frac = digits.substr(dot + 1);
  }
  bool en = english();
  std::string out = x < 0 ? "−" : "";
  for (size_t i = 0; i < intPart.size(); ++i) {
    // A separator goes before each digit that starts a group of three counted from the right:
    // "1234" gets one at i = 1, giving "1 234".
    if (i > 0 && (intPart.size() - i) % 3 == 0) out += en ? "," : " ";
    out += intPart[i];
  }
  if (decimals > 0) {
    out += en ? "." : ",";
    out += frac;
  }
  return out;
}

std::string hStr(int64_t secs) {
  return fmtNum(1, static_cast<double>(secs) / 3600);
}

std::string signedH(int64_t secs) {
  if (secs == 0) return "0 h";
  // appended rather than "+" + hStr(…): GCC 12 at -O3 warns falsely on a
  // literal prepended to a temporary string (-Wrestrict)
  std::string out = secs < 0 ? "−" : "+";
  out += hStr(secs < 0 ? -secs : secs);
  out += " h";
  return out;
}

std::string hMin(int64_t secs) {
  // Adding 30 s before both divisions rounds to the nearest minute: 5 430 s becomes 5 460, so h =
  // 1 and m = 91 − 60 = 31, giving "1:31".
  int64_t h = (secs + 30) / 3600;
  int64_t m = (secs + 30) / 60 - h * 60;
  return format("%d:%02d", h, m);
}

std::string fmtDate(int64_t t) {
  LocalDate d = localDate(t);
  if (english()) return format("%d %s %d", d.day, kMonthShortEn[monthIndex(d.month)], d.year);
  return format("%d. %d. %d", d.day, d.month, d.year);
}

std::string trimDec(const std::string& text) {
  if (english()) return text;
  std::string out = text;
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

std::string fmtHours(int64_t secs) {
  // Keeps printf's rounding and its ASCII "-", unlike fmtNum; trimDec only swaps the decimal
  // point.
  return trimDec(format("%.1f", static_cast<double>(secs) / 3600)) + " h";
}

}  // namespace tallox
