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

// DateToDayNumber(TodayText()).
int16_t TodayDayNumber();
