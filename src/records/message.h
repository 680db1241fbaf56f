// The message base: the header file (140-byte records, record 0 the count,
// record n the header of message n) and the message text file (a plain byte
// stream in which each message's text is one contiguous block that its
// header addresses by two byte offsets).
//
// The operations work on files the caller has opened; they never open,
// create or close one. Every positioning, transfer and size query is
// followed by CheckIo, so a failure ends the program there.
#pragma once

#include <cstdint>

#include "records/record_file.h"

constexpr int16_t MessageHeaderSize = 140;
constexpr int32_t TextBufferSize = 4005;

struct MessageHeader {
  Text Status;       // "D" deleted, "P" private
  Text HeaderFlag;   // "Y" on a private message: removable by the kill-private option
  Text InfoA;        // columns 3-22
  Text InfoB;        // columns 23-42
  Text InfoC;        // held up to 50 characters, only the first 40 stored (columns 43-82)
  int32_t TextStart = 0;  // first byte of the block in the text file
  int32_t TextEnd = 0;    // just past the last byte of the block
  Text MessageDate;  // MM-DD-YY
  Text InfoD;        // columns 123-132
};

// Carries one text block (or one piece of a longer block) at a time.
struct TextBuffer {
  uint8_t Bytes[TextBufferSize];
};

// Fills header from record n. The offsets are read with the full number
// syntax and their full 32-bit value: empty or not wholly a number gives 0.
void ReadMessageHeader(DataFile& file, MessageHeader& header, int16_t n);
// Writes header as record n: each text from its field's first column, zero
// bytes after it, the offsets as decimal text, columns 133-140 zero bytes.
void WriteMessageHeader(DataFile& file, const MessageHeader& header, int16_t n);

// Zero-fills the buffer and reads the block from TextStart up to TextEnd
// into its start. The block must be 0 to TextBufferSize bytes long.
void ReadMessageText(DataFile& file, const MessageHeader& header, TextBuffer& buffer);
// Writes the block held in the buffer (its length from the header's offsets
// as they stand) at position, then moves TextStart to position and TextEnd
// to the file's size.
void AppendMessageText(DataFile& file, MessageHeader& header, const TextBuffer& buffer, int32_t position);

// Copies the header's block from one text file to position in another, as
// ReadMessageText followed by AppendMessageText; a block longer than the
// buffer goes across in buffer-sized pieces. The offsets must not be
// negative and TextEnd not below TextStart.
void CopyMessageText(DataFile& from, DataFile& to, MessageHeader& header, TextBuffer& buffer,
                     int32_t position);

// Holds the header's block against the old text file from (oldSize bytes)
// and against a copy to position, as CopyMessageText meets them, without
// reading the block: stops with the code the copy would stop with (100 for
// a block that cannot be read or runs past the old file's end, 101 for one
// that lies in it but would take the new file past 32-bit offsets). A block
// past the end is stopped by the very read the copy would fail on, so the
// stop names that read. Returns the block's length.
int32_t LookAtMessageText(DataFile& from, const MessageHeader& header, int32_t oldSize, int32_t position,
                          TextBuffer& buffer);
