#include "util/dates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "stop/run_time_error.h"
#include "support/fixtures.h"

namespace {

using namespace std::string_literals;

HostDate& FixedDate = fixtures::FixedDateHost::Date;

// Puts a host in place whose date is FixedDate.
class FixedDateHost : public ::testing::Test {
 private:
  fixtures::FixedDateHost host_;
};

std::string Str(const Text& text) { return std::string(View(text)); }

TEST(TwoDigits, TensThenUnits) {
  struct Case {
    int16_t N;
    std::string Expected;
  };
  const Case cases[] = {{0, "00"}, {7, "07"}, {42, "42"}, {99, "99"}, {100, "00"}, {124, "24"}, {1995, "95"}};
  for (const Case& c : cases) EXPECT_EQ(Str(TwoDigits(c.N)), c.Expected) << c.N;
}

using TodayTextTest = FixedDateHost;

TEST_F(TodayTextTest, MonthDayAndTwoDigitYear) {
  struct Case {
    HostDate Date;
    std::string Expected;
  };
  const Case cases[] = {
      {{1995, 7, 4}, "07/04/95"},
      {{1999, 12, 31}, "12/31/99"},
      {{2000, 1, 1}, "01/01/00"},
      {{2026, 11, 9}, "11/09/26"},
  };
  for (const Case& c : cases) {
    FixedDate = c.Date;
    EXPECT_EQ(Str(TodayText()), c.Expected);
  }
}

TEST_F(TodayTextTest, TodayDayNumberReadsTheDateAnew) {
  FixedDate = {1981, 1, 1};
  EXPECT_EQ(TodayDayNumber(), 1);
  FixedDate = {1980, 12, 31};
  EXPECT_EQ(TodayDayNumber(), 0);
  // The turn of the century: the day after is far below the day before.
  FixedDate = {1999, 12, 31};
  EXPECT_EQ(TodayDayNumber(), 19 * 365 + 4);
  FixedDate = {2000, 1, 1};
  EXPECT_EQ(TodayDayNumber(), -(81 * 365 + 19));
  FixedDate = {2026, 1, 15};
  EXPECT_EQ(TodayDayNumber(), -55 * 365 + 15 - 13);
}

struct DayCase {
  std::string Date;
  int Expected;
};

TEST(DateToDayNumber, Values) {
  const DayCase cases[] = {
      {"12-31-80", 0},
      {"01-01-81", 1},
      {"12-31-81", 365},
      {"01-01-82", 366},
      {"01-01-80", -364},
      {"12-31-99", 19 * 365 + 4},
      {"01-01-00", -(81 * 365 + 19)},
      {"12-31-79", -365},
      {"00-00-00", -(81 * 365 + 20)},
      {"03-01-95", 14 * 365 + 31 + 28 + 1 + 3},
      // Pieces are read by columns, with a blank or NUL beside a digit.
      {" 3-01-95", 14 * 365 + 31 + 28 + 1 + 3},
      {"3 -01-95", 14 * 365 + 31 + 28 + 1 + 3},
      {"03- 1-95", 14 * 365 + 31 + 28 + 1 + 3},
      {"03-1\0-95"s, 14 * 365 + 31 + 28 + 1 + 3},
      {"03-01-95 and more", 14 * 365 + 31 + 28 + 1 + 3},
      // A piece without a digit counts as 0.
      {"", -(81 * 365 + 20)},
      {"        ", -(81 * 365 + 20)},
      {"\0\0\0\0\0\0\0\0"s, -(81 * 365 + 20)},
      {"03-01-", -(81 * 365) + 31 + 28 + 1 - 20},
      {"03-01-9", -(72 * 365) + 31 + 28 + 1 - 17},  // a short year piece
      {"03-0", -(81 * 365) + 31 + 28 + 0 - 20},
      // Held at the bottom of the 16-bit range.
      {"01-01--9", -32768},
      {"00-00--9", -32768},
      {"12-31--9", -(90 * 365) + 334 + 31 - 22},  // back inside the range
      {"00-00--8", -(89 * 365) - 22},
  };
  for (const DayCase& c : cases) EXPECT_EQ(DateToDayNumber(c.Date), c.Expected) << "'" << c.Date << "'";
}

TEST(DateToDayNumber, Differences) {
  struct Pair {
    std::string Later, Earlier;
    int Difference;
  };
  const Pair pairs[] = {
      {"02-01-95", "01-31-95", 1},
      {"02-15-95", "01-15-95", 31},
      {"06-30-95", "01-15-95", 166},
      {"01-01-95", "00-01-95", 0},    // month 0 adds nothing, like month 1
      {"-1-01-95", "01-01-95", 0},    // nor does a negative month
      {"13-01-95", "01-01-95", 365},  // month 13 adds all twelve
      {"01-01-96", "13-01-95", 1},
      {"01-01-84", "12-31-83", 2},    // the leap day counts from 1 January
      {"03-01-84", "02-29-84", 0},
      {"01-01-81", "12-31-80", 1},    // year 80 gets none
      {"01-01-77", "12-31-76", 2},    // below 80 the step moves with the truncation
      {"02-30-95", "03-02-95", 0},    // the day is not checked against the month
      {"1/12/95", "01-02-05", 0},     // read by columns, not by separators
      {"01/01/00", "12/31/99", -(100 * 365 + 23)},
      {"$A-01-95", "10-01-95", 0},
  };
  for (const Pair& p : pairs)
    EXPECT_EQ(DateToDayNumber(p.Later) - DateToDayNumber(p.Earlier), p.Difference)
        << "'" << p.Later << "' - '" << p.Earlier << "'";
}

TEST(DateToDayNumber, MonthBeyondTheTableStopsWithError201) {
  for (std::string date : {"14-01-95", "99-12-99", "$F-01-95", "14"}) {
    try {
      DateToDayNumber(date);
      ADD_FAILURE() << "'" << date << "' gave a day number";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.ExitCode, 201) << date;
      EXPECT_TRUE(stop.Report) << date;
    }
  }
}

// The first date kept was found by trying every date in calendar order; it
// is now computed. The old search, kept here as the reference.
bool FirstDateBySearch(int16_t dayNumber, FileDate* found) {
  constexpr int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 0; year <= 99; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= MonthDays[month - 1]; ++day) {
        const char text[8] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '-',
                              static_cast<char>('0' + day / 10),   static_cast<char>('0' + day % 10),   '-',
                              static_cast<char>('0' + year / 10),  static_cast<char>('0' + year % 10)};
        if (DateToDayNumber(std::string_view(text, sizeof text)) >= dayNumber) {
          *found = FileDate{month, day, year};
          return true;
        }
      }
    }
  }
  return false;
}

void ExpectSameAsSearch(int16_t dayNumber) {
  FileDate searched, computed;
  const bool hasSearched = FirstDateBySearch(dayNumber, &searched);
  const bool hasComputed = FirstDateFrom(dayNumber, &computed);
  ASSERT_EQ(hasComputed, hasSearched) << dayNumber;
  if (!hasSearched) return;
  EXPECT_EQ(computed.Month, searched.Month) << dayNumber;
  EXPECT_EQ(computed.Day, searched.Day) << dayNumber;
  EXPECT_EQ(computed.Year, searched.Year) << dayNumber;
}

// Every number around each month's start and end of every year (the
// leap-day steps of the count among them), the ends of the range and the
// numbers beyond the dates on both sides.
TEST(FirstDateFrom, AgreesWithTheSearchOverATableOfDates) {
  static constexpr int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<int16_t> numbers = {INT16_MIN, INT16_MIN + 1, -30000, -1, 0, 1, 2, 7000, INT16_MAX - 1, INT16_MAX};
  for (int year = 0; year <= 99; ++year) {
    for (int month = 1; month <= 12; ++month) {
      char first[40], last[40];
      std::snprintf(first, sizeof first, "%02d-01-%02d", month, year);
      std::snprintf(last, sizeof last, "%02d-%02d-%02d", month, MonthDays[month - 1], year);
      for (const char* date : {first, last})
        for (int step = -2; step <= 2; ++step)
          numbers.push_back(static_cast<int16_t>(DateToDayNumber(date) + step));
    }
  }
  for (int16_t n : numbers) ExpectSameAsSearch(n);
}

// Every day number the dates cover, in order, against the dates in
// calendar order: each number maps to the first date at or after it.
TEST(FirstDateFrom, EveryNumberOfTheCenturyFallsOnTheNextDate) {
  static constexpr int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t next = DateToDayNumber("01-01-00");
  for (int year = 0; year <= 99; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= MonthDays[month - 1]; ++day) {
        char text[40];
        std::snprintf(text, sizeof text, "%02d-%02d-%02d", month, day, year);
        const int32_t number = DateToDayNumber(text);
        for (; next <= number; ++next) {
          FileDate date;
          ASSERT_TRUE(FirstDateFrom(static_cast<int16_t>(next), &date)) << next;
          ASSERT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, year * 10000 + month * 100 + day) << next;
        }
      }
    }
  }
  FileDate none;
  EXPECT_FALSE(FirstDateFrom(static_cast<int16_t>(next), &none));
}

}  // namespace
