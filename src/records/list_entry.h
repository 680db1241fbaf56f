// The bulletin list and the door list: fixed-size records whose fields are
// runs of columns, record 0 the entry count as up to three characters of
// decimal text. The two lists differ only in their layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/record_file.h"

// The columns of a list's count in record 0.
constexpr int16_t ListCountWidth = 3;
constexpr int MaxListFields = 5;

// Where a field lies in its record (columns 1-based).
using ListFieldColumns = FieldColumns;

// One kind of list: its record size and its fields in column order. The
// first field is always Status. Shape is where the fields lie byte by byte
// (record_file.h), made from the others.
struct ListLayout {
  int16_t RecordSize;
  int16_t FieldCount;
  ListFieldColumns Fields[MaxListFields];
  RecordShape Shape;
};

template <size_t Count>
constexpr ListLayout MakeListLayout(int16_t recordSize, const ListFieldColumns (&fields)[Count]) {
  static_assert(Count <= MaxListFields);
  ListLayout layout{recordSize, static_cast<int16_t>(Count), {}, ShapeOfRecord(recordSize, fields)};
  for (size_t f = 0; f < Count; ++f) layout.Fields[f] = fields[f];
  return layout;
}

constexpr int ListStatusField = 0;

// Columns 111-115 belong to no field.
constexpr ListFieldColumns BulletinFields[] = {
    {1, 1},    // Status
    {2, 64},   // ListInfoA
    {66, 45},  // ListInfoB
};
constexpr ListLayout BulletinEntry = MakeListLayout(115, BulletinFields);
static_assert(ShapeFitsAnImage(BulletinEntry.Shape));

// Columns 183-185 belong to no field.
constexpr ListFieldColumns DoorFields[] = {
    {1, 1},     // Status
    {2, 64},    // ListInfoA
    {66, 45},   // ListInfoB
    {111, 64},  // ListInfoC
    {175, 8},   // ListInfoD
};
constexpr ListLayout DoorEntry = MakeListLayout(185, DoorFields);
static_assert(ShapeFitsAnImage(DoorEntry.Shape));

// The working entry: one text per field of the layout, in its order.
struct ListEntry {
  Text Fields[MaxListFields];
};

void UnpackListEntry(const ListLayout& layout, const RecordImage& image, ListEntry& entry);
// Clears the image and packs every field of the entry into it.
void PackListEntry(const ListLayout& layout, const ListEntry& entry, RecordImage& image);
// Makes the image what UnpackListEntry and PackListEntry make of it, with
// spare as the working entry: an entry already in that form (the usual
// case) is left as it is.
void PutListEntryInWrittenForm(const ListLayout& layout, RecordImage& image, ListEntry& spare);
// The entry's Status text, as UnpackListEntry gives it.
std::string_view ListStatusOf(const ListLayout& layout, const RecordImage& image);

// The count that the first ListCountWidth bytes of record 0 hold, taken as
// they are, zero bytes included, and read leniently (a list is read so by
// the board's own tools): -1 when they hold no count (no number, or a
// negative one). Fewer bytes stand for a record 0 cut short: the rest are
// zero bytes.
int32_t ListCountIn(std::string_view head);
