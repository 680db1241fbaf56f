// The message header record and the text block operations, on real files in
// a scratch directory. Expected bytes are built here with e2e::Record.
#include "records/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stop/run_time_error.h"
#include "support/e2e.h"

namespace {

// Each test gets its own scratch directory and one DataFile, file_, which OpenWith, CreateNew and
// Bytes all share, so a test works on one file through the fixture at a time. TearDown closes
// file_ only when its handle is set, then clears PendingIoError so a code left by a failing test
// cannot be reported by the next one.
class MessageRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { PendingIoError = 0; }
  void TearDown() override {
    if (file_.Handle != NoHostHandle) CloseDataFile(file_);
    PendingIoError = 0;
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Opens an existing file of the scratch directory holding these bytes.
  DataFile& OpenWith(const std::string& name, const std::string& bytes) {
    // Writes the bytes to disk first, then opens the existing file, so a test starts from exactly
    // these bytes. Any open failure shows up as a nonzero PendingIoError here.
    e2e::WriteFile(dir_ / name, bytes);
    OpenDataFile(file_, PathOf(name));
    EXPECT_EQ(PendingIoError, 0);
    return file_;
  }

  DataFile& CreateNew(const std::string& name) {
    CreateDataFile(file_, PathOf(name));
    EXPECT_EQ(PendingIoError, 0);
    return file_;
  }

  // Closes file_ before reading the file back. A test therefore calls this only after its last
  // operation on file_.
  std::string Bytes(const std::string& name) {
    CloseDataFile(file_);
    return e2e::ReadFile(dir_ / name);
  }

  e2e::ScratchDir dir_;
  DataFile file_;
};

// The exit code a call ends the program with, or -1 when it returns.
template <typename Call>
int StopCode(Call call) {
  try {
    call();
  } catch (const ProgramStop& stop) {
    return stop.ExitCode;
  }
  return -1;
}

// Headers are 140-byte records, and record n starts at byte n * 140. Expected files therefore
// begin with this padding for record 0, which these tests never fill.
std::string ZeroBytes(size_t count) { return std::string(count, '\0'); }

TEST_F(MessageRecordTest, EmptyHeaderIsZeroBytesButTheTwoOffsets) {
  DataFile& file = CreateNew("H.DAT");
  MessageHeader header;
  WriteMessageHeader(file, header, 1);
  // A default MessageHeader still writes "0" into both offset fields, columns 83 and 98. Every
  // other column of record 1 (bytes 140-279) stays a zero byte.
  EXPECT_FILE_BYTES(dir_ / "H.DAT", ZeroBytes(140) + e2e::Record(140, {{83, "0"}, {98, "0"}}));
}

TEST_F(MessageRecordTest, EveryFieldGoesToItsColumns) {
  DataFile& file = CreateNew("H.DAT");
  MessageHeader header;
  header.Status = MakeText("P");
  header.HeaderFlag = MakeText("Y");
  header.InfoA = MakeText("ABCDEFGHIJKLMNOPQRST");
  header.InfoB = MakeText("To someone");
  // InfoC holds 50 characters, but its columns run only from 43 to 82. The ten digits are cut off
  // and never written.
  header.InfoC = MakeText(std::string(40, 'c') + "0123456789");  // 50 held, 40 stored
  header.TextStart = 2147483000;
  header.TextEnd = 2147483647;
  header.MessageDate = MakeText("07-04-95");
  header.InfoD = MakeText("1234567890");
  WriteMessageHeader(file, header, 2);
  // Record 2 starts at byte 280. Each field starts at the column shown, and the next field's start
  // bounds it: InfoA 3-22, InfoB 23-42, InfoC 43-82, the offsets 83-97 and 98-112, the date
  // 113-122, InfoD 123-132.
  std::string expected = ZeroBytes(280) + e2e::Record(140, {{1, "P"},
                                                            {2, "Y"},
                                                            {3, "ABCDEFGHIJKLMNOPQRST"},
                                                            {23, "To someone"},
                                                            {43, std::string(40, 'c')},
                                                            {83, "2147483000"},
                                                            {98, "2147483647"},
                                                            {113, "07-04-95"},
                                                            {123, "1234567890"}});
  EXPECT_FILE_BYTES(dir_ / "H.DAT", expected);
}

TEST_F(MessageRecordTest, ReadsBackWhatWasWritten) {
  DataFile& file = CreateNew("H.DAT");
  MessageHeader written;
  written.Status = MakeText("d");
  written.HeaderFlag = MakeText("N");
  written.InfoA = MakeText("from");
  written.InfoB = MakeText("to");
  written.InfoC = MakeText(std::string(40, 'x'));
  written.TextStart = 40000;
  written.TextEnd = 70000;
  written.MessageDate = MakeText("12-31-99");
  written.InfoD = MakeText("d");
  WriteMessageHeader(file, written, 3);
  MessageHeader read;
  // Starts with a stale Status to show that the read replaces each field rather than keeping or
  // appending to what was there.
  read.Status = MakeText("stale");
  ReadMessageHeader(file, read, 3);
  EXPECT_EQ(View(read.Status), "d");
  EXPECT_EQ(View(read.HeaderFlag), "N");
  EXPECT_EQ(View(read.InfoA), "from");
  EXPECT_EQ(View(read.InfoB), "to");
  EXPECT_EQ(View(read.InfoC), std::string(40, 'x'));
  EXPECT_EQ(read.TextStart, 40000);
  EXPECT_EQ(read.TextEnd, 70000);
  EXPECT_EQ(View(read.MessageDate), "12-31-99");
  EXPECT_EQ(View(read.InfoD), "d");
}

// Both offsets parse the same way. A blank leading the digits, a sign or a $ hex prefix is
// accepted, and "$FF" gives 255. Any other text, a trailing blank, or a value past 2147483647
// gives 0 rather than a wrapped number.
TEST_F(MessageRecordTest, OffsetsReadWithTheFullNumberSyntaxAndNoWrap) {
  struct Case {
    std::string Text;
    int32_t Value;
  } cases[] = {
      {"", 0},           {"0", 0},          {"32767", 32767}, {"32768", 32768},      {"65536", 65536},
      {"70005", 70005},  {"2147483647", 2147483647},          {"2147483648", 0},    {"12A", 0},
      {"12 ", 0},        {" 12", 12},       {"+12", 12},      {"-12", -12},          {"$FF", 255},
      {"x", 0},
  };
  // Record 0 is zero bytes and case k sits in record k + 1, hence n starting at 1. Each record
  // puts the same text in both offset columns.
  std::string bytes = ZeroBytes(140);
  for (const Case& c : cases) bytes += e2e::Record(140, {{83, c.Text}, {98, c.Text}});
  DataFile& file = OpenWith("H.DAT", bytes);
  int16_t n = 1;
  for (const Case& c : cases) {
    MessageHeader header;
    ReadMessageHeader(file, header, n++);
    EXPECT_EQ(header.TextStart, c.Value) << "'" << c.Text << "'";
    EXPECT_EQ(header.TextEnd, c.Value) << "'" << c.Text << "'";
  }
}

// A zero byte inside a field is dropped and the rest closes up: "A", 0, "B" reads "AB", and "1",
// 0, "2" reads 12. Columns 133-140 belong to no field, so InfoD at 123-132 reads empty despite the
// junk.
TEST_F(MessageRecordTest, ZeroBytesInsideFieldsCloseUpAndReservedColumnsAreIgnored) {
  std::string record = e2e::Record(140, {{3, std::string("A\0B", 3)},
                                         {83, std::string("1\0" "2", 3)},
                                         {113, std::string("\0" "01-02-95", 9)},
                                         {133, "JUNKJUNK"}});
  DataFile& file = OpenWith("H.DAT", ZeroBytes(140) + record);
  MessageHeader header;
  ReadMessageHeader(file, header, 1);
  EXPECT_EQ(View(header.InfoA), "AB");
  EXPECT_EQ(header.TextStart, 12);
  EXPECT_EQ(View(header.MessageDate), "01-02-95");
  EXPECT_EQ(View(header.InfoD), "");
  // Written back, the reserved columns are zero bytes again.
  WriteMessageHeader(file, header, 1);
  EXPECT_FILE_BYTES(dir_ / "H.DAT", ZeroBytes(140) + e2e::Record(140, {{3, "AB"},
                                                                         {83, "12"},
                                                                         {98, "0"},
                                                                         {113, "01-02-95"}}));
}

// Record 300 starts at byte 42000, past 32767. Writing it into a new file makes the file 301 * 140
// bytes. Writing record 235 afterwards lands inside the file and leaves that size unchanged.
TEST_F(MessageRecordTest, RecordsBeyondTheSixteenBitRangeOfBytes) {
  DataFile& file = CreateNew("H.DAT");
  MessageHeader header;
  header.InfoA = MakeText("three hundred");
  WriteMessageHeader(file, header, 300);
  header.InfoA = MakeText("two thirty-five");
  WriteMessageHeader(file, header, 235);
  MessageHeader read;
  ReadMessageHeader(file, read, 300);
  EXPECT_EQ(View(read.InfoA), "three hundred");
  std::string bytes = Bytes("H.DAT");
  ASSERT_EQ(bytes.size(), 301u * 140u);
  EXPECT_EQ(bytes.substr(235 * 140, 140), e2e::Record(140, {{3, "two thirty-five"}, {83, "0"}, {98, "0"}}));
  EXPECT_EQ(bytes.substr(300 * 140, 140), e2e::Record(140, {{3, "three hundred"}, {83, "0"}, {98, "0"}}));
}

// Record 1 needs bytes 140-279, but the file holds 279 bytes, one short, so the read stops with
// 100.
TEST_F(MessageRecordTest, HeaderPastTheEndOfTheFileStopsWith100) {
  DataFile& file = OpenWith("H.DAT", ZeroBytes(140) + ZeroBytes(139));
  MessageHeader header;
  EXPECT_EQ(StopCode([&] { ReadMessageHeader(file, header, 1); }), 100);
}

// The block's length is the old TextEnd - TextStart, and it is written at the position given, here
// the file's current size. The header is then moved to that position. Trace: 10 bytes at 0 gives
// 0-10, the empty block gives 10-10, and 25 bytes gives 10-35.
TEST_F(MessageRecordTest, AppendedBlocksLieBackToBack) {
  DataFile& file = CreateNew("M.DAT");
  TextBuffer buffer;
  const int lengths[] = {10, 0, 25};
  const int32_t starts[] = {0, 10, 10};
  const int32_t ends[] = {10, 10, 35};
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    std::string block(static_cast<size_t>(lengths[i]), static_cast<char>('a' + i));
    std::memcpy(buffer.Bytes, block.data(), block.size());
    MessageHeader header;
    header.TextStart = 500;  // the old place, as ReadMessageText left it
    header.TextEnd = 500 + lengths[i];
    AppendMessageText(file, header, buffer, DataFileSize(file));
    EXPECT_EQ(header.TextStart, starts[i]);
    EXPECT_EQ(header.TextEnd, ends[i]);
    expected += block;
  }
  EXPECT_FILE_BYTES(dir_ / "M.DAT", expected);
}

// The buffer starts as all 'x'. After reading offsets 3 to 6 (end excluded) it holds "345" and
// then zero bytes up to its last byte, so the whole buffer is cleared before the read.
TEST_F(MessageRecordTest, ReadingABlockZeroFillsTheBufferFirst) {
  DataFile& file = OpenWith("M.DAT", "0123456789");
  TextBuffer buffer;
  std::memset(buffer.Bytes, 'x', sizeof buffer.Bytes);
  MessageHeader header;
  header.TextStart = 3;
  header.TextEnd = 6;
  ReadMessageText(file, header, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Bytes), 5), std::string("345\0\0", 5));
  EXPECT_EQ(buffer.Bytes[TextBufferSize - 1], 0);
  // An empty block far past the end reads nothing and is no failure.
  header.TextStart = 100000;
  header.TextEnd = 100000;
  ReadMessageText(file, header, buffer);
  EXPECT_EQ(PendingIoError, 0);
}

// Offsets 5 to 11 need byte 10, which a 10-byte file lacks.
TEST_F(MessageRecordTest, BlockPastTheEndOfTheTextFileStopsWith100) {
  DataFile& file = OpenWith("M.DAT", "0123456789");
  TextBuffer buffer;
  MessageHeader header;
  header.TextStart = 5;
  header.TextEnd = 11;
  EXPECT_EQ(StopCode([&] { ReadMessageText(file, header, buffer); }), 100);
}

// A block one byte longer than TextBufferSize is refused with 100 even though the file holds 5000
// bytes. A block whose end lies before its start is refused the same way.
TEST_F(MessageRecordTest, BlocksTheBufferCannotHoldAreRefusedWith100) {
  DataFile& file = OpenWith("M.DAT", std::string(5000, 'm'));
  TextBuffer buffer;
  MessageHeader header;
  header.TextStart = 0;
  header.TextEnd = TextBufferSize + 1;
  EXPECT_EQ(StopCode([&] { ReadMessageText(file, header, buffer); }), 100);
  PendingIoError = 0;
  header.TextStart = 20;
  header.TextEnd = 10;
  EXPECT_EQ(StopCode([&] { ReadMessageText(file, header, buffer); }), 100);
}

// A whole-buffer block, one byte more and a block of several pieces each
// reach the new file whole, appended at the given position.
TEST_F(MessageRecordTest, CopyCarriesBlocksOfAnyLengthWhole) {
  std::string source;
  // Letters vary with the offset, so a piece copied from the wrong place or out of order would not
  // match the expected bytes.
  for (int i = 0; i < 20000; ++i) source += static_cast<char>('A' + (i * 7 + i / 26) % 26);
  e2e::WriteFile(dir_ / "OLD.DAT", source);
  DataFile from;
  OpenDataFile(from, PathOf("OLD.DAT"));
  DataFile& to = CreateNew("NEW.DAT");
  TextBuffer buffer;
  std::string expected;
  const int32_t starts[] = {3, 17, 100, 9000};
  const int32_t lengths[] = {TextBufferSize, TextBufferSize + 1, 3 * TextBufferSize + 2, 0};
  for (int i = 0; i < 4; ++i) {
    MessageHeader header;
    header.TextStart = starts[i];
    header.TextEnd = starts[i] + lengths[i];
    // The position is the count of bytes copied so far, so each block is appended right after the
    // one before. The header is moved to position..position + length, and the empty block at 9000
    // leaves both ends equal.
    int32_t position = static_cast<int32_t>(expected.size());
    CopyMessageText(from, to, header, buffer, position);
    expected += source.substr(static_cast<size_t>(starts[i]), static_cast<size_t>(lengths[i]));
    EXPECT_EQ(header.TextStart, position);
    EXPECT_EQ(header.TextEnd, static_cast<int32_t>(expected.size()));
  }
  CloseDataFile(from);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_FILE_BYTES(dir_ / "NEW.DAT", expected);
}

// A block that would take the new text file past 32-bit offsets: one that
// lies whole in the old file, up to and including its last byte, is the
// new file's want of room (101); one that runs past the old file's end is
// damage (100). Nothing reaches the new file either way.
TEST_F(MessageRecordTest, ABlockThatWouldOutgrow32BitOffsetsIs101WhenItLiesInTheOldFile) {
  e2e::WriteFile(dir_ / "OLD.DAT", "0123456789");
  struct Case {
    int32_t Start, End;
    int Code;
  };
  const Case cases[] = {
      {4, 10, 101},  // ends on the old file's last byte
      {0, 9, 101},   // ends before it
      {0, 10, 101},  // the whole file
      {5, 11, 100},  // one byte past its end
      {10, 14, 100}, // wholly past it
  };
  // The new file's size is 2147483644, so any block longer than 3 bytes would need offsets past
  // 2147483647. Every case is longer than that; only whether its end stays within the old file's
  // 10 bytes picks 101 or 100.
  constexpr int32_t Position = 2147483647 - 3;  // the new file's size: room for 3 bytes more
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Start) + "-" + std::to_string(c.End));
    PendingIoError = 0;
    DataFile from;
    OpenDataFile(from, PathOf("OLD.DAT"));
    DataFile& to = CreateNew("NEW.DAT");
    TextBuffer buffer;
    MessageHeader header;
    header.TextStart = c.Start;
    header.TextEnd = c.End;
    EXPECT_EQ(StopCode([&] { CopyMessageText(from, to, header, buffer, Position); }), c.Code);
    // Clears the stop's code before closing, so that code is not carried into the next case.
    PendingIoError = 0;
    CloseDataFile(from);
    // CreateNew makes NEW.DAT afresh in each case, so an empty file here shows that no bytes of
    // the refused block were written.
    EXPECT_EQ(Bytes("NEW.DAT"), "");
  }
}

}  // namespace
