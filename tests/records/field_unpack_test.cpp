// UnpackField and FieldText against the rule itself, on many record images: the text of a
// field is its bytes, in order, with every zero byte removed wherever it
// stands, at most 255 of them. The images mix the shapes fields take in the
// data files (a text then zero bytes, all zero, no zero at all) with zero
// bytes at random places, over every column and width, up to the end of the
// 256-byte image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "records/record_file.h"
#include "util/text.h"

namespace {

std::string Reference(const RecordImage& image, int column, int width) {
  std::string text;
  if (width <= 0 || column < 1) return text;
  for (int i = column - 1; i < column - 1 + width && i < 256; ++i) {
    if (image.Bytes[i] != 0 && text.size() < 255) text += static_cast<char>(image.Bytes[i]);
  }
  return text;
}

class Bytes {
 public:
  explicit Bytes(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// Runs of text and of zero bytes of random lengths; some images have no
// zero byte at all, some are nearly all zero, some hold scattered zeros.
RecordImage RandomImage(Bytes& random) {
  RecordImage image;
  const uint32_t shape = random.Next() % 4;
  int i = 0;
  while (i < 256) {
    const int run = 1 + static_cast<int>(random.Next() % 24);
    const bool zeros = shape == 0 ? false : shape == 1 ? random.Next() % 8 != 0 : random.Next() % 2 == 0;
    for (int k = 0; k < run && i < 256; ++k, ++i) {
      const bool scattered = shape == 3 && random.Next() % 5 == 0;
      image.Bytes[i] = zeros || scattered ? 0 : static_cast<uint8_t>(1 + random.Next() % 255);
    }
  }
  return image;
}

TEST(FieldUnpack, EveryColumnAndWidthGivesTheBytesLessTheirZeros) {
  Bytes random(99);
  for (int round = 0; round < 60; ++round) {
    const RecordImage image = RandomImage(random);
    for (int column = -1; column <= 258; ++column) {
      for (int width = -1; width <= 258; width += (width < 40 ? 1 : 7)) {
        const Text text = UnpackField(image, static_cast<int16_t>(column), static_cast<int16_t>(width));
        ASSERT_EQ(std::string(View(text)), Reference(image, column, width))
            << "round " << round << ", column " << column << ", width " << width;
        // The text a decision takes out of a field inside the image: a view of
        // its bytes where they hold it whole, else the same text unpacked.
        if (column < 1 || width < 1 || width > 255 || column - 1 + width > 256) continue;
        Text spare;
        ASSERT_EQ(std::string(FieldText(image, static_cast<int16_t>(column), static_cast<int16_t>(width), spare)),
                  Reference(image, column, width))
            << "FieldText: round " << round << ", column " << column << ", width " << width;
      }
    }
  }
}

TEST(FieldUnpack, FullWidthOfNonZeroBytesKeepsTheFirst255) {
  RecordImage image;
  for (int i = 0; i < 256; ++i) image.Bytes[i] = static_cast<uint8_t>('A' + i % 26);
  const Text text = UnpackField(image, 1, 256);
  EXPECT_EQ(text.Length, 255);
  EXPECT_EQ(std::string(View(text)), Reference(image, 1, 256));
  image.Bytes[3] = 0;  // one zero byte: the last byte of the image now fits
  EXPECT_EQ(std::string(View(UnpackField(image, 1, 256))), Reference(image, 1, 256));
  EXPECT_EQ(UnpackField(image, 1, 256).Chars[254], image.Bytes[255]);
}

}  // namespace
