#pragma once
// Month and weekday names in the message language.
#include <string>

namespace tallox {

// "Duben" / "April" for month 1..12 in the current language; "" outside.
std::string monthName(int month);
// The English name whatever the language ("April").
std::string monthNameEn(int month);
// Two-letter weekday for Sunday = 0 … Saturday = 6: "Ne" / "Su".
std::string weekdayShort(int weekday);

}  // namespace tallox
