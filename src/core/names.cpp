#include "core/names.h"

#include "core/i18n.h"

namespace tallox {

namespace {

constexpr const char* kDowCs[7] = {"Ne", "Po", "Út", "St", "Čt", "Pá", "So"};
constexpr const char* kDowEn[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
constexpr const char* kMonthCs[12] = {"Leden",  "Únor",   "Březen",   "Duben",
                                      "Květen", "Červen", "Červenec", "Srpen",
                                      "Září",   "Říjen",  "Listopad", "Prosinec"};
constexpr const char* kMonthEn[12] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};

bool english() {
  return langUsed() == "en";
}

}  // namespace

std::string monthName(int month) {
  if (month < 1 || month > 12) return "";
  return (english() ? kMonthEn : kMonthCs)[month - 1];
}

std::string monthNameEn(int month) {
  if (month < 1 || month > 12) return "";
  return kMonthEn[month - 1];
}

std::string weekdayShort(int weekday) {
  if (weekday < 0 || weekday > 6) return "";
  return (english() ? kDowEn : kDowCs)[weekday];
}

}  // namespace tallox
