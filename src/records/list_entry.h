// The bulletin list and the door list: fixed-size records whose fields are
// runs of columns, record 0 the entry count as up to three characters of
// decimal text. The two lists differ only in their layout.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/record_file.h"

// The columns of a list's count in record 0.
constexpr int16_t ListCountWidth = 3;
constexpr int MaxListFields = 5;

// Where a field lies in its record (columns 1-based).
struct ListFieldColumns {
  int16_t Column;
  int16_t Width;
};

// One kind of list: its record size and its fields in column order. The
// first field is always Status.
struct ListLayout {
  int16_t RecordSize;
  int16_t FieldCount;
  ListFieldColumns Fields[MaxListFields];
};

constexpr int ListStatusField = 0;

// Columns 111-115 belong to no field.
constexpr ListLayout BulletinEntry = {
    115,
    3,
    {
        {1, 1},    // Status
        {2, 64},   // ListInfoA
        {66, 45},  // ListInfoB
    },
};

// Columns 183-185 belong to no field.
constexpr ListLayout DoorEntry = {
    185,
    5,
    {
        {1, 1},     // Status
        {2, 64},    // ListInfoA
        {66, 45},   // ListInfoB
        {111, 64},  // ListInfoC
        {175, 8},   // ListInfoD
    },
};

// The working entry: one text per field of the layout, in its order.
struct ListEntry {
  Text Fields[MaxListFields];
};

void UnpackListEntry(const ListLayout& layout, const RecordImage& image, ListEntry& entry);
// Clears the image and packs every field of the entry into it.
void PackListEntry(const ListLayout& layout, const ListEntry& entry, RecordImage& image);

// The count that the first ListCountWidth bytes of record 0 hold, taken as
// they are, zero bytes included, and read leniently (a list is read so by
// the board's own tools): -1 when they hold no count (no number, or a
// negative one). Fewer bytes stand for a record 0 cut short: the rest are
// zero bytes.
int32_t ListCountIn(std::string_view head);
