/*
 * Checks the number and text routines of util/text.h against tables that pair an input with what
 * each routine must give. ParseNumber sets the rules, and the whole-text readers build on it:
 * TextToInt cuts its 32-bit value to 16 bits, TextToLongInt keeps all 32, and TextToCount accepts
 * only 0 to 32767. The lenient reader instead drops whatever stops a parse. The Text helpers work
 * within a 255-character buffer. Each failure message prints the input in quotes, so a blank or a
 * NUL in it stays visible.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace std::string_literals;

// Turns a Text into a std::string through View, so that EXPECT_EQ can compare it with a literal
// and print both on failure.
std::string Str(const Text& text) { return std::string(View(text)); }

struct ParseCase {
  std::string Input;
  int32_t Value;
  // One-based column of the first character that does not fit, and 0 when the whole input is
  // accepted. Input that ends too early reports one past its length, so "" gives 1 and "   " gives
  // 4.
  int ErrorPosition;
};

// Hexadecimal after "$" fills 32 bits without a sign check, and a leading "-" then negates with
// wraparound. So "$FFFFFFFF" reads as -1 and "-$FFFFFFFF" as -(-1) = 1, while "-$80000000" stays
// INT32_MIN. Decimal has no such wrap.
TEST(ParseNumber, ReadsTheNumberSyntax) {
  const ParseCase cases[] = {
      {"12", 12, 0},
      {"  12", 12, 0},
      {" -12", -12, 0},
      {"+7", 7, 0},
      {"-7", -7, 0},
      {"0012", 12, 0},
      {"00000000000000000001", 1, 0},
      {"2147483647", INT32_MAX, 0},
      {"-2147483647", -INT32_MAX, 0},
      {"$1F", 31, 0},
      {"$1f", 31, 0},
      {"-$1F", -31, 0},
      {"+$a", 10, 0},
      {"$7FFFFFFF", INT32_MAX, 0},
      {"$FFFFFFFF", -1, 0},
      {"$80000000", INT32_MIN, 0},
      {"-$80000000", INT32_MIN, 0},
      {"-$FFFFFFFF", 1, 0},
      {"$0000000000001", 1, 0},  // leading zeros are not significant digits
  };
  for (const ParseCase& c : cases) {
    ParsedNumber parsed = ParseNumber(c.Input);
    EXPECT_EQ(parsed.Value, c.Value) << "'" << c.Input << "'";
    EXPECT_EQ(parsed.ErrorPosition, 0) << "'" << c.Input << "'";
  }
}

// Decimal input fails at the digit that would pass 2^31 - 1: "2147483648" fails at column 10, and
// "-2147483648" at column 11 because the sign takes a column. Hexadecimal allows eight significant
// digits, so "$123456789" fails at its ninth digit, column 10. Only leading blanks are skipped, so
// "12 " fails at 3.
TEST(ParseNumber, RejectsAtTheFirstCharacterThatDoesNotFit) {
  const ParseCase cases[] = {
      {"", 0, 1},
      {"   ", 0, 4},
      {"+", 0, 2},
      {"-", 0, 2},
      {"$", 0, 2},
      {"-$", 0, 3},
      {"  +$", 0, 5},
      {"12 ", 0, 3},
      {"12A", 0, 3},
      {"1 2", 0, 2},
      {"1,23", 0, 2},
      {"1$", 0, 2},
      {"--5", 0, 2},
      {"+-5", 0, 2},
      {"- 12", 0, 2},
      {"\t12", 0, 1},  // only code 32 is skipped in front
      {"12\0"s, 0, 3},
      {"$G", 0, 2},
      {"$1G", 0, 3},
      {"$1.", 0, 3},
      {"2147483648", 0, 10},
      {"-2147483648", 0, 11},
      {"99999999999", 0, 10},
      {"$123456789", 0, 10},
      {"$FFFFFFFF0", 0, 10},
      {"\xB2", 0, 1},   // a byte above 127 is no digit
      {"1\xB9", 0, 2},
  };
  for (const ParseCase& c : cases) {
    ParsedNumber parsed = ParseNumber(c.Input);
    EXPECT_EQ(parsed.ErrorPosition, c.ErrorPosition) << "'" << c.Input << "'";
    // A rejected parse must also report Value 0; the readers below rely on this when they give 0
    // for bad text.
    EXPECT_EQ(parsed.Value, 0) << "'" << c.Input << "'";
  }
}

struct IntCase {
  std::string Input;
  int32_t Value;
};

// The low 16 bits of the 32-bit parse, read as signed: 65541 = 65536 + 5 gives 5, 32768 gives
// -32768, and -32769 gives 32767. Any parse error gives 0, as for "12 " or "2147483648".
TEST(TextToInt, WholeTextAsLow16Bits) {
  const IntCase cases[] = {
      {"", 0},          {"12", 12},       {"  12", 12},      {"12 ", 0},         {"+7", 7},
      {"-7", -7},       {"$1F", 31},      {"12A", 0},        {"65541", 5},       {"32768", -32768},
      {"32767", 32767}, {"-32768", -32768}, {"-32769", 32767}, {"65535", -1},    {"$FFFF", -1},
      {"$10005", 5},    {"2147483648", 0}, {"\0"s, 0},        {"000100", 100},    {"\0005"s, 0},
  };
  for (const IntCase& c : cases) EXPECT_EQ(TextToInt(c.Input), c.Value) << "'" << c.Input << "'";
}

// A count is a number from 0 to 32767 as read before any cut to 16 bits;
// anything else is no count and reads as 0.
TEST(TextToCount, NumbersFromZeroTo32767Only) {
  // The range is checked on the 32-bit value before the cut. So "65541", which would cut to 5, is
  // 0. "-$FFFB" reads as -65531, whose low 16 bits are 5, yet it is negative and so also 0.
  const IntCase cases[] = {
      {"", 0},          {"12", 12},         {"  12", 12},     {"12 ", 0},      {"+7", 7},         {"-0", 0},
      {"$1F", 31},      {"000100", 100},    {"32767", 32767}, {"$7FFF", 32767}, {"32768", 0},     {"65541", 0},
      {"$10005", 0},    {"99999", 0},       {"-1", 0},        {"-7", 0},        {"-$FFFB", 0},    {"70000", 0},
      {"2147483648", 0}, {"\0"s, 0},       {"12A", 0},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(TextToCount(c.Input), c.Value) << "'" << c.Input << "'";
    // TextIsCount cannot be read off the value, because 0 is both a valid count and the failure
    // result. "-0" is the only zero count in the table, so it is named here, and "0" and "+0" are
    // checked after the loop.
    const bool isCount = c.Value != 0 || c.Input == "-0";
    EXPECT_EQ(TextIsCount(c.Input), isCount) << "'" << c.Input << "'";
  }
  EXPECT_TRUE(TextIsCount("0"));
  EXPECT_TRUE(TextIsCount("+0"));
}

// The same parse with no cut: 65541 stays 65541, but text that ParseNumber rejects, such as "12 "
// or "2147483648", still gives 0.
TEST(TextToLongInt, WholeTextKeepingAll32Bits) {
  const IntCase cases[] = {
      {"", 0},           {"65541", 65541},         {"-2147483647", -2147483647}, {"2147483647", INT32_MAX},
      {"12 ", 0},        {"$FFFFFFFF", -1},        {"2147483648", 0},            {" 40000", 40000},
  };
  for (const IntCase& c : cases) EXPECT_EQ(TextToLongInt(c.Input), c.Value) << "'" << c.Input << "'";
}

// Characters that are not digits are dropped, and the remaining digits read as one number. A "-"
// seen before the first digit makes it negative; one after it is dropped, so "5-3" gives 53 and
// "A-5" gives -5. A digit that would carry the value past 2^31 - 1 is dropped too.
TEST(LenientNumber, DropsWhatStopsTheParse) {
  const IntCase cases[] = {
      {"12", 12},
      {" 7", 7},
      {"7 ", 7},
      {"05", 5},
      {"1,23", 123},
      {"5-", 5},
      {"-5", -5},
      {"--5", -5},
      {"5-3", 53},
      {"A5", 5},
      {"A-5", -5},
      {"3 DAYS", 3},
      {"1 2", 12},
      {"12\0"s, 12},
      {"\0005"s, 5},
      {"\t7", 7},
      {"$1F", 31},
      {"$A", 10},
      {"$AG", 10},
      {"$ABC", 2748},
      {"0", 0},
      {"12345678901", 1234567890},  // the eleventh digit would pass 2^31 - 1
      {"2147483648", 214748364},    // so would the tenth
      {"\xE9" "4\xFF" "2", 42},
  };
  for (const IntCase& c : cases) {
    // The -99 preset proves that TryLenientNumber writes the value rather than leaving it, and
    // LenientNumber must agree with it.
    int32_t value = -99;
    EXPECT_TRUE(TryLenientNumber(c.Input, value)) << "'" << c.Input << "'";
    EXPECT_EQ(value, c.Value) << "'" << c.Input << "'";
    EXPECT_EQ(LenientNumber(c.Input), c.Value) << "'" << c.Input << "'";
  }
}

TEST(LenientNumber, TextsThatReachNoValueGiveZero) {
  const std::string cases[] = {"", "   ", "\0\0"s, "-", "+", "$", "+$", "-$", "ABC", "DAYS", "$G", "--", "\xE9"};
  for (const std::string& input : cases) {
    int32_t value = -99;
    // With no digit reached, the Try form returns false yet still stores 0 over the -99 preset.
    EXPECT_FALSE(TryLenientNumber(input, value)) << "'" << input << "'";
    EXPECT_EQ(value, 0) << "'" << input << "'";
    EXPECT_EQ(LenientNumber(input), 0) << "'" << input << "'";
  }
}

TEST(UpperCaseText, ChangesOnlyLettersAToZ) {
  struct Case {
    std::string Input, Expected;
  };
  const Case cases[] = {
      {"", ""},
      {"abc-xyz", "ABC-XYZ"},
      {"MiXeD 123", "MIXED 123"},
      {"`a{z@", "`A{Z@"},  // the neighbours of a and z stay
      {"\xE0\xE9\xFF\x80", "\xE0\xE9\xFF\x80"},
      {"pc:\\bbs\\", "PC:\\BBS\\"},
  };
  for (const Case& c : cases) {
    Text text = MakeText(c.Input);
    UpperCaseText(text);
    EXPECT_EQ(Str(text), c.Expected) << "'" << c.Input << "'";
  }
}

// L strips the character from the left end, R from the right, B from both ends and A everywhere.
// Lower-case modes act the same, and any other mode returns the input unchanged. The match is on
// the exact byte, so NUL and 0xFF can be stripped.
TEST(StripChars, RemovesTheCharacterAsTheModeSays) {
  struct Case {
    char Mode;
    char Ch;
    std::string Input, Expected;
  };
  const Case cases[] = {
      {'L', '0', "00120", "120"},
      {'R', '0', "00120", "0012"},
      {'B', '0', "00120", "12"},
      {'A', '0', "00120", "12"},
      {'l', '0', "00120", "120"},
      {'r', '0', "00120", "0012"},
      {'b', '0', "00120", "12"},
      {'a', '0', "00120", "12"},
      {'X', '0', "00120", "00120"},
      {'\0', '0', "00120", "00120"},
      {'A', '0', "0000", ""},
      {'L', '0', "0000", ""},
      {'R', '0', "0000", ""},
      {'B', '0', "0000", ""},
      {'A', '\0', "\0\0\0"s, ""},
      {'A', '\0', "AB\0\0CD\0"s, "ABCD"},
      {'A', 'a', "AaBa", "AB"},  // the character's case matters
      {'B', '\xFF', "\xFF" "ab\xFF\xFF", "ab"},
      {'A', '\xFF', "x\xFFy", "xy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(StripChars(c.Mode, c.Ch, c.Input)), c.Expected)
        << "mode '" << c.Mode << "' ch " << int(static_cast<unsigned char>(c.Ch)) << " on '" << c.Input << "'";
  }
  for (char mode : {'L', 'R', 'B', 'A', 'X'}) EXPECT_EQ(Str(StripChars(mode, '0', "")), "") << mode;
}

TEST(IntToText, DecimalDigitsWithSign) {
  struct Case {
    int32_t Value;
    std::string Expected;
  };
  const Case cases[] = {
      {0, "0"}, {-5, "-5"}, {10, "10"}, {-10, "-10"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
      {32767, "32767"}, {-32768, "-32768"}, {65535, "65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(IntToText(c.Value)), c.Expected) << c.Value;
}

TEST(IntToText, ReadsBackThroughTheNumberSyntax) {
  // Every value but the smallest comes back; the smallest lies outside the
  // decimal range of the syntax.
  for (int32_t value : {0, 1, -1, 9, 99, 100, -32768, 32767, 65536, 1000000000, INT32_MAX, -INT32_MAX})
    EXPECT_EQ(TextToLongInt(View(IntToText(value))), value) << value;
  // INT32_MIN gives 0 here because ParseNumber rejects "-2147483648" at column 11, as the
  // rejection table shows.
  EXPECT_EQ(TextToLongInt(View(IntToText(INT32_MIN))), 0);
}

TEST(TextBuffer, KeepsTheFirstCharactersOnly) {
  std::string long300(300, 'x');
  long300[0] = 'a';
  // Marks the first and the 255th characters, so the test can see that the cut keeps exactly the
  // leading 255.
  long300[254] = 'z';
  Text all = MakeText(long300);
  EXPECT_EQ(all.Length, 255);
  EXPECT_EQ(Str(all), long300.substr(0, 255));

  EXPECT_EQ(Str(MakeText("abcdef", 4)), "abcd");
  EXPECT_EQ(Str(MakeText("abc", 0)), "");

  Text path = MakeText("C:\\BBS\\");
  AppendText(path, "USER44.DAT");
  EXPECT_EQ(Str(path), "C:\\BBS\\USER44.DAT");
  // The limit applies to the whole result. The path holds 17 characters, so a limit of 20 lets in
  // only "123" of "12345".
  AppendText(path, "12345", 20);
  EXPECT_EQ(Str(path), "C:\\BBS\\USER44.DAT123");
  Text full = MakeText(long300);
  // A Text already at 255 characters takes nothing more; 'z' stays at index 254.
  AppendText(full, "more");
  EXPECT_EQ(full.Length, 255);
  EXPECT_EQ(full.Chars[254], 'z');

  // Keeps the first 6 characters; a length beyond the text, as 50 below, leaves it unchanged.
  CutText(path, 6);
  EXPECT_EQ(Str(path), "C:\\BBS");
  CutText(path, 50);
  EXPECT_EQ(Str(path), "C:\\BBS");
}

}  // namespace
