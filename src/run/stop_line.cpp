/*
 * Builds a stop's one line in a fixed buffer, shows it even while a file error is pending, and
 * notes it in the run's result. StopSayingWhy then throws the stop.
 */
#include "run/stop_line.h"

#include <cstring>

#include "platform/host.h"
#include "run/run.h"
#include "run/run_result.h"
#include "run/screen.h"
#include "records/record_file.h"
#include "stop/run_time_error.h"

namespace {

struct LineBuilder {
  char (&Chars)[StopLineBytes];
  int Length = 0;
  void Put(char c) {
    // Bytes past StopLineBytes are dropped, so the line is cut rather than overrun. The buffer
    // gets no terminator; callers use the returned length.
    if (Length < StopLineBytes) Chars[Length++] = c;
  }
  void Text(std::string_view text) {
    for (char c : text) Put(c);
  }
  // A name as given: bytes a terminal cannot show as \xNN.
  void Name(std::string_view name) {
    static const char Digits[] = "0123456789ABCDEF";
    for (char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) {
        Put(c);
        continue;
      }
      Put('\\');
      Put('x');
      // A high nibble then a low one. For example, byte 0xE9 becomes the text \xE9.
      Put(Digits[byte >> 4]);
      Put(Digits[byte & 15]);
    }
  }
};

}  // namespace

OwnNameShown ShownAsOwnName(std::string_view relative) {
  OwnNameShown shown;
  size_t length = 0;
  for (const char c : relative) {
    // Stopping one byte short keeps the zeroed last byte as terminator, so a long name is cut and
    // View stays valid.
    if (length + 1 >= sizeof shown.Text) break;
    shown.Text[length++] = c == '\\' || c == '/' ? HostPathSeparator : c;
  }
  return shown;
}

int FormatStopLine(const StopWhy& why, char (&line)[StopLineBytes]) {
  LineBuilder out{line};
  out.Name(why.Subject);
  // A space only between two parts that are both present.
  if (!why.Subject.empty() && !why.Cause.empty()) out.Put(' ');
  out.Text(why.Cause);
  // After a question the words go on as a sentence of their own.
  if (why.Leaves == StopLeaves::NothingChanged)
    out.Text(!why.Cause.empty() && why.Cause.back() == '?' ? " nothing was changed" : ": nothing was changed");
  return out.Length;
}

void SayWhy(const StopWhy& why) {
  // While WhyUnsaid is set, nothing is formatted, noted or shown.
  if (ThisRun().WhyUnsaid) return;
  char line[StopLineBytes];
  const int length = FormatStopLine(why, line);
  const std::string_view text(line, static_cast<size_t>(length));
  NoteWhy(text, why.Key);
  // The line goes out whatever file error is pending: it tells the stop.
  const int16_t pending = PendingIoError;
  // ShowText writes nothing while an error is pending. The error is cleared only for this line,
  // then restored for the caller.
  PendingIoError = 0;
  ShowLine(text);
  PendingIoError = pending;
}

void StopSayingWhy(int code, const StopWhy& why, std::source_location where) {
  SayWhy(why);
  RunTimeError(code, where);
}
