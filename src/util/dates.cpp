// Placeholder until the dates are written.
#include "util/dates.h"

Text TwoDigits(int16_t) { return MakeText("00"); }
Text TodayText() { return MakeText("01/01/26"); }
int16_t DateToDayNumber(std::string_view) { return 0; }
int16_t TodayDayNumber() { return 0; }
