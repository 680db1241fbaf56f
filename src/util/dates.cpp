// Dates as the data files hold them and the day numbers used for expiry.
#include "util/dates.h"

// The host gives today's date; a month out of range stops the program.
#include "platform/host.h"
#include "stop/run_time_error.h"

namespace {

constexpr int16_t MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The piece of the date in columns `column` and `column + 1`, shorter (or
// empty) where the text ends sooner.
std::string_view DatePiece(std::string_view date, size_t column) {
  size_t at = column - 1;
  if (at >= date.size()) return {};
  return date.substr(at, 2);
}

// A piece's number; a piece that holds no number counts as 0. Two digits,
// the usual case, need no lenient reading: they are the number.
int32_t PieceValue(std::string_view date, size_t column) {
  const size_t at = column - 1;
  if (at + 2 <= date.size()) {
    const unsigned tens = static_cast<unsigned char>(date[at]) - unsigned{'0'};
    const unsigned units = static_cast<unsigned char>(date[at + 1]) - unsigned{'0'};
    if (tens <= 9 && units <= 9) return static_cast<int32_t>(tens * 10 + units);
  }
  return LenientNumber(DatePiece(date, column));
}

// The days of the months before `month`: none for a month of 1 or less,
// the whole year for 13. A month of 14 or more stops the program, as adding
// a thirteenth month's days would.
struct MonthStarts {
  int32_t DaysBefore[14];  // months 0 to 13
};
constexpr MonthStarts Starts = [] {
  MonthStarts starts{};
  for (int month = 2; month <= 13; ++month)
    starts.DaysBefore[month] = starts.DaysBefore[month - 1] + MonthDays[month - 2];
  return starts;
}();
static_assert(Starts.DaysBefore[3] == 59 && Starts.DaysBefore[13] == 365);

int32_t DaysBeforeMonth(int32_t month) {
  if (month < 0) return 0;
  if (month > 13) RunTimeError(CodeMonthOutOfRange);
  return Starts.DaysBefore[month];
}

int16_t HeldInDayRange(int32_t n) {
  // Only a negative year piece can take the count below the range; nothing
  // two columns can hold takes it above.
  if (n < INT16_MIN) return INT16_MIN;
  if (n > INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(n);
}

}  // namespace

Text TwoDigits(int16_t n) {
  char digits[2] = {static_cast<char>('0' + (n / 10) % 10), static_cast<char>('0' + n % 10)};
  return MakeText(std::string_view(digits, 2));
}

Text TodayText() {
  HostDate today = HostToday();
  Text text = TwoDigits(static_cast<int16_t>(today.Month));
  AppendText(text, "/");
  AppendText(text, View(TwoDigits(static_cast<int16_t>(today.Day))));
  AppendText(text, "/");
  AppendText(text, View(TwoDigits(static_cast<int16_t>(today.Year - 1900))));
  return text;
}

int16_t DateToDayNumber(std::string_view date) {
  int32_t month = PieceValue(date, 1);
  int32_t day = PieceValue(date, 4);
  int32_t year = PieceValue(date, 7);
  int32_t y = year - 80;
  int32_t n = (y - 1) * 365 + day;
  n += DaysBeforeMonth(month);
  n += y / 4;  // truncates toward zero
  return HeldInDayRange(n);
}

int32_t YearOfDate(std::string_view date) { return PieceValue(date, 7); }

namespace {

// DateToDayNumber's count for a valid date, in full (no piece to read).
int32_t DayNumberOf(int32_t year, int32_t month, int32_t day) {
  const int32_t y = year - 80;
  return (y - 1) * 365 + day + Starts.DaysBefore[month] + y / 4;
}

// The year whose 1 January is the last at or before dayNumber, within 0-99
// (0 for a number before them all). A year has 365 days and the leap days
// move a start by one at most per year, so the estimate is one year off at
// most either way.
int32_t YearHolding(int32_t dayNumber) {
  int32_t year = 80 + (dayNumber >= 1 ? (dayNumber - 1) / 365 + 1 : -((365 - dayNumber) / 365) + 1);
  year = year < 0 ? 0 : year > 99 ? 99 : year;
  while (year > 0 && DayNumberOf(year, 1, 1) > dayNumber) --year;
  while (year < 99 && DayNumberOf(year + 1, 1, 1) <= dayNumber) ++year;
  return year;
}

}  // namespace

bool FirstDateFrom(int16_t dayNumber, FileDate* date) {
  if (dayNumber <= DayNumberOf(0, 1, 1)) {
    *date = FileDate{1, 1, 0};
    return true;
  }
  int32_t year = YearHolding(dayNumber);
  // A number past the year's last day (one a leap day of the count skips)
  // falls to the next year's first.
  if (dayNumber > DayNumberOf(year, 12, 31)) {
    if (year == 99) return false;
    *date = FileDate{1, 1, year + 1};
    return true;
  }
  int32_t month = 12;
  while (DayNumberOf(year, month, 1) > dayNumber) --month;
  *date = FileDate{month, dayNumber - DayNumberOf(year, month, 1) + 1, year};
  return true;
}

int16_t TodayDayNumber() { return DateToDayNumber(View(TodayText())); }
