/*
 * Does for the bulletin and door lists what the file-entry code does for one record kind, but with
 * the layout passed at run time: field f of a ListEntry always pairs with layout.Fields[f], and
 * only the first FieldCount are touched. ListCountIn reads record 0's count.
 */
#include "records/list_entry.h"

#include "util/text.h"

void UnpackListEntry(const ListLayout& layout, const RecordImage& image, ListEntry& entry) {
  for (int f = 0; f < layout.FieldCount; ++f) {
    const ListFieldColumns& field = layout.Fields[f];
    UnpackFieldInto(image, field.Column, field.Width, entry.Fields[f]);
  }
}

void PackListEntry(const ListLayout& layout, const ListEntry& entry, RecordImage& image) {
  ClearImage(image);
  for (int f = 0; f < layout.FieldCount; ++f) {
    const ListFieldColumns& field = layout.Fields[f];
    PackField(entry.Fields[f], field.Column, field.Width, image);
  }
}

void PutListEntryInWrittenForm(const ListLayout& layout, RecordImage& image, ListEntry& spare) {
  if (RewriteKeepsBytes(layout.Shape, image)) return;
  UnpackListEntry(layout, image, spare);
  PackListEntry(layout, spare, image);
}

// Status is one column wide: its text is its byte, or nothing for a zero byte.
std::string_view ListStatusOf(const ListLayout& layout, const RecordImage& image) {
  const uint8_t* status = image.Bytes + (layout.Fields[ListStatusField].Column - 1);
  return std::string_view(reinterpret_cast<const char*>(status), *status != 0 ? 1 : 0);
}

int32_t ListCountIn(std::string_view head) {
  // Zero-filled so a short head reads as trailing zero bytes: "7" becomes '7', 0, 0.
  char bytes[ListCountWidth] = {};
  for (size_t i = 0; i < head.size() && i < sizeof bytes; ++i) bytes[i] = head[i];
  int32_t value = 0;
  // No number, or a negative one, both give -1.
  if (!TryLenientNumber(std::string_view(bytes, sizeof bytes), value) || value < 0) return -1;
  return value;
}
