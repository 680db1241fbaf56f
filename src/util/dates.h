// Dates as the data files hold them (MM-DD-YY) and the day numbers used for
// expiry. A day number is a signed 16-bit count of days; only its order and
// differences matter.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/text.h"

// Two digits of n: tens then units ('07', '42'; 124 gives '24').
Text TwoDigits(int16_t n);

// Today's local date as MM/DD/YY.
Text TodayText();

// Day number of a date text read by columns: month 1-2, day 4-5, year 7-8.
// Years are 1900 plus the two digits, February always has 28 days and leap
// days count from 1 January of years divisible by four. A month of 14 or more
// stops the program with run-time error 201. A piece without a digit counts
// as 0; a result below -32768 is held at -32768.
int16_t DateToDayNumber(std::string_view date);

// The two-digit year of a date text (columns 7-8), read as DateToDayNumber
// reads it: a piece that holds no number counts as 0.
int32_t YearOfDate(std::string_view date);

// True for a year the expiry never reaches once the date is past 1999: the
// years 80-99 count as 1980-1999 and so lie above any cutoff of a later day.
constexpr bool YearNeverExpires(int32_t year) { return year >= 80 && year <= 99; }

// A date as the data files spell it: month 1-12, day 1 to the month's last
// (February 28), Year the two digits 0-99.
struct FileDate {
  int Month = 0, Day = 0, Year = 0;
};

// The earliest date 01-01-00 to 12-31-99 whose day number is dayNumber or
// later; false when every one lies before it. Day numbers grow with the
// date, so this is the first such date in calendar order.
bool FirstDateFrom(int16_t dayNumber, FileDate* date);

// DateToDayNumber(TodayText()).
int16_t TodayDayNumber();
