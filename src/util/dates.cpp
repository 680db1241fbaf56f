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

// A piece's number; a piece that holds no number counts as 0.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two digits, the usual case, need no lenient reading: they are the number.
int32_t PieceValue(std::string_view date, size_t column) {
  const std::string_view piece = DatePiece(date, column);
  if (piece.size() == 2 && IsDigit(piece[0]) && IsDigit(piece[1])) return (piece[0] - '0') * 10 + (piece[1] - '0');
  return LenientNumber(piece);
}

// The days of the months before `month`. A month beyond the table stops the
// program when the thirteenth entry would be added.
int32_t DaysBeforeMonth(int32_t month) {
  int32_t days = 0;
  for (int32_t m = 1; m < month; ++m) {
    if (m > 12) RunTimeError(CodeMonthOutOfRange);
    days += MonthDays[m - 1];
  }
  return days;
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

int16_t TodayDayNumber() { return DateToDayNumber(View(TodayText())); }
