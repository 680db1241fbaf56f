#include "util/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(UnicodeText, CodePage437BytesBecomeTheirCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PLAIN text 0-9", "PLAIN text 0-9"},
      {std::string("\x01\x1f\x7f", 3), std::string("\x01\x1f\x7f", 3)},  // the JSON writer escapes these
      {std::string(1, '\0'), std::string(1, '\0')},
      {"J\x8eRG", "J\xC3\x84RG"},                 // 0x8E: A with diaeresis
      {"\x81\xA0\xE1", "\xC3\xBC\xC3\xA1\xC3\x9F"},  // u-diaeresis, a-acute, sharp s
      {"\x9E", "\xE2\x82\xA7"},                    // peseta sign
      {"\xB0\xDB\xFE", "\xE2\x96\x91\xE2\x96\x88\xE2\x96\xA0"},  // shades and blocks
      {"\xFF", "\xC2\xA0"},                        // no-break space
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Cp437ToUtf8(bytes), text) << bytes;
  // Every byte above 127 gives one character of two or three bytes.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string text = Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
    EXPECT_TRUE(text.size() == 2 || text.size() == 3) << byte;
    EXPECT_EQ(HostBytesToUtf8(text), text) << byte;
  }
}

TEST(UnicodeText, HostBytesKeepTheirUtf8AndEachBadByteBecomesOneReplacement) {
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/srv/bbs/", "/srv/bbs/"},
      {"/srv/d\xC3\xA9/", "/srv/d\xC3\xA9/"},                  // UTF-8 stays
      {"/srv/\xF0\x9F\x98\x80", "/srv/\xF0\x9F\x98\x80"},      // four bytes
      {"/srv/d\xE9/", "/srv/d" + bad + "/"},                   // Latin-1 byte
      {"\x80", bad},                                            // stray continuation
      {"\xC0\xAF", bad + bad},                                  // overlong
      {"\xED\xA0\x80", bad + bad + bad},                        // surrogate
      {"\xE2\x82", bad + bad},                                  // cut short
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},              // above U+10FFFF
      {"a\xFFz", "a" + bad + "z"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(HostBytesToUtf8(bytes), text) << bytes;
}

}  // namespace
