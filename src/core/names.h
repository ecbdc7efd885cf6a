#pragma once
// Names and texts in the message language, shared by the page answers, the
// reports, the tray and the publisher: month and weekday names, numbers,
// hours and dates. Czech writes a decimal comma and a blank between
// thousands, English a decimal point and a comma; negative numbers of the
// report texts start with "−" (U+2212).
#include <cstdint>
#include <string>

namespace tallox {

// --- names ----------------------------------------------------------------------

// "Duben" / "April" for month 1..12 in the current language; "" outside.
std::string monthName(int month);
// Short month name, month 1–12 (clamped): "Led" / "Jan".
std::string monthShort(int month);
// The month in the Czech genitive, "ledna" (English: the plain name), month
// 1–12 (clamped).
std::string monthGenitive(int month);
// Two-letter weekday for Sunday = 0 … Saturday = 6: "Ne" / "Su"; "" outside.
std::string weekdayShort(int weekday);
// Full weekday name, Sunday = 0 (taken modulo 7): "neděle" / "Sunday".
std::string weekdayName(int weekday);

// --- numbers, hours and dates ------------------------------------------------------

// A number with n decimals: Czech "1 234,50", English "1,234.50"; negative
// numbers (judged before rounding) start with "−".
std::string fmtNum(int decimals, double x);

// Hours with one decimal, no unit: 27 000 s gives "7,5" in Czech.
std::string hStr(int64_t secs);

// Signed hours with the unit: "+7,5 h", "0 h", "−1,5 h".
std::string signedH(int64_t secs);

// Seconds as H:MM rounded to the nearest minute, hours not limited to 24.
std::string hMin(int64_t secs);

// The local date of t: Czech "3. 2. 2025", English "3 Feb 2025".
std::string fmtDate(int64_t t);

// Hours with one decimal and the unit: "7,5 h" in Czech, "7.5 h" in English;
// a negative value keeps the ASCII "-" ("-0,5 h").
std::string fmtHours(int64_t secs);

// The text with every "." replaced by "," in Czech; unchanged in English.
std::string trimDec(const std::string& text);

}  // namespace tallox
