// Fuzz target: the text, number and date conversions.
//
// The whole input is the text. Each conversion is compared with a reference
// written here from the rules of the number syntax, independent of the code
// under test: ParseNumber, TextToLongInt, TextToInt, the lenient number,
// UpperCaseText, StripChars (mode and character from the first two bytes),
// IntToText and its round trip (the value from the first four bytes), and
// DateToDayNumber, whose stop with 201 for a month of 14 or more is caught.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "stop/run_time_error.h"
#include "util/dates.h"
#include "util/text.h"

namespace conversions_fuzz {

using fuzz::Expect;

constexpr size_t MaxText = 255;
// A decimal number above this fails at the digit that passes it. The bound holds after a minus
// sign too, so "-2147483648" is refused, and CheckIntToText relies on that at its INT32_MIN
// branch.
constexpr int64_t LargestDecimal = 2147483647;

// ErrorPosition 0 means the text is a number. Otherwise it is the 1-based place of the character
// that stops the parse, or length + 1 when the text ends before any digit. Value stays 0 on an
// error.
struct ReferenceNumber {
  int32_t Value = 0;
  int ErrorPosition = 0;
};

// Returns -1 for a character that is not a digit. Letters A-F, in either case, count only when hex
// is set.
int DigitValue(uint8_t c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Blanks, a sign, decimal digits or "$" and at most eight significant
// hexadecimal digits, and nothing after them.
ReferenceNumber ReferenceParse(std::string_view text) {
  // Worked example: " -$ff" skips the blank, takes the minus and the "$", reads ff as 255 and
  // returns -255. With "12a", the "a" at index 2 gives error position 3.
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  bool hex = false;
  if (at < text.size() && text[at] == '$') {
    hex = true;
    ++at;
  }
  // Nothing left after the blanks, sign and "$" is an error just past the end. For example, ""
  // gives 1 and "  -" gives 4.
  if (at >= text.size()) return {0, static_cast<int>(text.size() + 1)};
  int64_t value = 0;
  int significant = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(static_cast<uint8_t>(text[at]), hex);
    if (digit < 0) return {0, static_cast<int>(at + 1)};
    if (hex) {
      // Leading hexadecimal zeros are not counted, so "$000000001" parses, while a ninth
      // significant digit fails at its own place.
      if (value != 0 || digit != 0) ++significant;
      if (significant > 8) return {0, static_cast<int>(at + 1)};
      value = value * 16 + digit;
    } else {
      value = value * 10 + digit;
      // The check comes after each digit, so value never goes past 2147483647 * 10 + 9 and stays
      // within int64_t.
      if (value > LargestDecimal) return {0, static_cast<int>(at + 1)};
    }
  }
  // The value is negated as unsigned so that it wraps. For example, "$FFFFFFFF" gives -1,
  // "$80000000" gives INT32_MIN and "-$1" gives -1.
  uint32_t pattern = static_cast<uint32_t>(value);
  if (negative) pattern = 0u - pattern;
  return {static_cast<int32_t>(pattern), 0};
}

// Deletes the character that stops the parse until the rest is a number;
// false when the error lies past the end of what is left.
bool ReferenceLenient(std::string_view input, int32_t& value) {
  // Each pass deletes one character, so the loop ends. For example, "1x2" has its "x" deleted and
  // gives 12. "abc" loses each letter until the empty text's error position, 1, lies past its size
  // of 0, so it returns false.
  std::string rest(input.substr(0, MaxText));
  for (;;) {
    const ReferenceNumber parsed = ReferenceParse(rest);
    if (parsed.ErrorPosition == 0) {
      value = parsed.Value;
      return true;
    }
    if (static_cast<size_t>(parsed.ErrorPosition) > rest.size()) {
      value = 0;
      return false;
    }
    rest.erase(static_cast<size_t>(parsed.ErrorPosition - 1), 1);
  }
}

bool HasDecimalDigit(std::string_view text) {
  for (char c : text.substr(0, MaxText))
    if (c >= '0' && c <= '9') return true;
  return false;
}

// Only ASCII a to z change; every other byte, including bytes above 127, is kept.
char UpperCased(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string ReferenceStrip(char mode, char ch, std::string_view input) {
  std::string text(input.substr(0, MaxText));
  const char upper = UpperCased(mode);
  // The mode is upper-cased first, so "l" acts as "L". A mode outside L, R, B and A returns the
  // text only cut to MaxText.
  if (upper == 'L' || upper == 'B') {
    size_t skip = 0;
    while (skip < text.size() && text[skip] == ch) ++skip;
    text.erase(0, skip);
  }
  if (upper == 'R' || upper == 'B') {
    while (!text.empty() && text.back() == ch) text.pop_back();
  }
  if (upper == 'A') {
    std::string kept;
    for (char c : text)
      if (c != ch) kept.push_back(c);
    text = kept;
  }
  return text;
}

// Keeps the low 16 bits as two's complement. For example, 65537 gives 1 and 32768 gives -32768.
int16_t Low16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value))); }

void CheckNumberSyntax(std::string_view text) {
  const ParsedNumber parsed = ParseNumber(text);
  const ReferenceNumber expected = ReferenceParse(text);
  Expect(parsed.ErrorPosition >= 0 && static_cast<size_t>(parsed.ErrorPosition) <= text.size() + 1,
         "ParseNumber's error position is 0 or within length + 1");
  Expect(parsed.ErrorPosition == expected.ErrorPosition, "ParseNumber's error position follows the syntax");
  Expect(parsed.Value == expected.Value, "ParseNumber's value follows the syntax (0 on an error)");

  const int32_t longValue = TextToLongInt(text);
  const int32_t expectedLong = text.empty() || expected.ErrorPosition != 0 ? 0 : expected.Value;
  Expect(longValue == expectedLong, "TextToLongInt is the whole text's number, else 0");
  Expect(TextToInt(text) == Low16(expectedLong), "TextToInt is the low 16 bits of that number");
}

void CheckLenientNumber(std::string_view text) {
  int32_t value = -1;
  const bool reached = TryLenientNumber(text, value);
  int32_t expected = -1;
  const bool expectedReached = ReferenceLenient(text, expected);
  Expect(reached == expectedReached, "TryLenientNumber reaches a value exactly when the deletions do");
  Expect(value == expected, "TryLenientNumber gives the value of the surviving characters (0 when none)");
  Expect(!HasDecimalDigit(text) || reached, "a text holding a decimal digit always gives a value");
  Expect(LenientNumber(text) == expected, "LenientNumber gives TryLenientNumber's value");
}

void CheckUpperCase(std::string_view input) {
  Text text = MakeText(input);
  UpperCaseText(text);
  std::string expected(input.substr(0, MaxText));
  for (char& c : expected) c = UpperCased(c);
  Expect(View(text) == expected, "UpperCaseText changes a to z only");
}

void CheckStripChars(std::string_view input) {
  // The first byte is the mode and the second is the character. Inputs shorter than two bytes are
  // not checked.
  if (input.size() < 2) return;
  const char mode = input[0];
  const char ch = input[1];
  const std::string_view text = input.substr(2);
  Expect(View(StripChars(mode, ch, text)) == ReferenceStrip(mode, ch, text), "StripChars removes ch as the mode says");
  // Besides the fuzzed mode, each of these modes is checked on the same text, lower-case ones
  // included.
  for (char each : {'L', 'R', 'B', 'A', 'l', 'a'})
    Expect(View(StripChars(each, ch, text)) == ReferenceStrip(each, ch, text), "StripChars in every mode");
}

void CheckIntToText(std::string_view input) {
  if (input.size() < 4) return;
  uint32_t pattern = 0;
  // The four bytes are read in the host's byte order.
  std::memcpy(&pattern, input.data(), 4);
  const int32_t value = static_cast<int32_t>(pattern);
  const Text text = IntToText(value);
  Expect(View(text) == std::to_string(value), "IntToText gives the decimal digits, '-' before a negative value");
  // The text "-2147483648" passes LargestDecimal at its last digit, so TextToLongInt refuses it
  // and gives 0.
  if (value == INT32_MIN) {
    Expect(TextToLongInt(View(text)) == 0, "the smallest 32-bit value lies outside the decimal syntax");
    return;
  }
  Expect(TextToLongInt(View(text)) == value, "IntToText then TextToLongInt gives the value back");
  Expect(TextToInt(View(text)) == Low16(value), "IntToText then TextToInt gives the low 16 bits back");
  int32_t lenient = 0;
  Expect(TryLenientNumber(View(text), lenient) && lenient == value, "a number's own text is lenient too");
}

constexpr int32_t MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int32_t DatePiece(std::string_view date, size_t column) {
  // The column is 1-based. A column at or past the end gives 0, and a column of 0 wraps and gives
  // 0 too. Otherwise two characters are read leniently.
  if (column - 1 >= date.size()) return 0;
  int32_t value = 0;
  ReferenceLenient(date.substr(column - 1, 2), value);
  return value;
}

void CheckDayNumber(std::string_view date) {
  // The columns follow "MM-DD-YY": the month from 1-2, the day from 4-5 and the year from 7-8.
  const int32_t month = DatePiece(date, 1);
  const int32_t day = DatePiece(date, 4);
  const int32_t year = DatePiece(date, 7);
  // Worked example: "03-15-84" gives y = 4, then 3 * 365 + 15 = 1110, plus 31 + 28 = 1169, plus 4
  // / 4 = 1, which is 1170.
  const int32_t y = year - 80;
  int32_t expected = (y - 1) * 365 + day;
  // The bound m <= 12 keeps MonthDays in range, so a month of 13 adds all twelve months and does
  // not stop.
  for (int32_t m = 1; m < month && m <= 12; ++m) expected += MonthDays[m - 1];
  // Division truncates toward zero, so a year before 80 makes y negative and y / 4 rounds up. For
  // example, y = -5 adds -1.
  expected += y / 4;
  // Only the low end is clamped, to match the int16_t result.
  if (expected < INT16_MIN) expected = INT16_MIN;
  const bool stops = month >= 14;
  try {
    const int16_t result = DateToDayNumber(date);
    Expect(!stops, "a month of 14 or more stops with 201");
    Expect(result == expected, "DateToDayNumber counts days from the columns of the date");
  } catch (const ProgramStop& stop) {
    Expect(stops, "DateToDayNumber stops only for a month of 14 or more");
    Expect(stop.ExitCode == 201 && stop.Report, "the stop is run-time error 201 with its report");
  }
}

int CheckConversions(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckNumberSyntax(input);
  CheckLenientNumber(input);
  CheckUpperCase(input);
  CheckStripChars(input);
  CheckIntToText(input);
  CheckDayNumber(input);
  // The same date columns are checked again with nothing after column 8, which is all the
  // reference reads.
  CheckDayNumber(input.substr(0, 8));
  return 0;
}

}  // namespace conversions_fuzz

#ifdef KESTRUM_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return conversions_fuzz::CheckConversions(data, size);
}
#endif
