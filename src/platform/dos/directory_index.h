// The directory index: what the namespace has read of a volume's directories during one
// run, so that finding a name costs a hash probe instead of a directory read.
// It is volume-independent; the namespace feeds it the entries it reads and asks it
// the questions of host.h's name rules:
//   - how many entries of a directory match a name without regard to ASCII
//     case (0: missing, 1: found, with its real spelling, 2 or more:
//     ambiguous), and
//   - whether any entry matches a wildcard pattern ("*" and "?").
// The namespace never feeds "." and ".."; every other entry (file, directory,
// dot file) counts.
//
// Room is fixed: IndexEntryRoom entries and IndexNameRoom bytes of names
// (each name takes its length plus one) for all directories together, in at
// most IndexDirectoryRoom directories. Directories are held in the order the
// run first reads them; one that does not fit in the room left (or on its
// own) is left out: it is remembered as such, and the namespace reads it per
// search as it would without the index. What is held stays held, so that a
// run that moves between more large directories than the room holds (file
// database entries of many areas, in upload order) keeps its look-ups in the
// first ones quick instead of reading every directory anew each time.
//
// The index holds what the directory held when it was read. When the run
// itself creates, deletes or renames a file, the namespace forgets the
// directories that changed, by their identity (the file system's device and
// index: one directory may be held under more than one path), keeping the
// rest; when it cannot tell a directory's identity, or a folder itself is
// removed or renamed, it forgets every directory (ForgetIndexedDirectories),
// as it does at the start and end of every run.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int32_t IndexEntryRoom = 32768;
constexpr int32_t IndexNameRoom = 512 * 1024;
constexpr int IndexDirectoryRoom = 64;

// Whether the namespace asks the index at all; off until switched on (the
// program's start-up does). Switching either way forgets every directory.
void SwitchDirectoryIndex(bool on);
bool DirectoryIndexIsOn();

// Forgets every directory (and which ones were left out).
void ForgetIndexedDirectories();

// Notes the identity of a directory held (as HostDirectoryInfo's: the same
// for every path of one directory; 0 when it cannot be told).
void NoteIndexedIdentity(int directory, uint64_t identity);

// Forgets the directories of that identity, and keeps the others; every
// directory when the identity is 0 or a directory held has none. The room
// they took is given back with the next forgetting of every directory,
// which comes once that room is wanted.
void ForgetIndexedDirectoriesOf(uint64_t identity);

// The directory's number in the index, or -1 when it is not held.
int FindIndexedDirectory(std::string_view directory);

// Whether the directory was left out of the index (it did not fit).
bool IsDirectoryLeftOut(std::string_view directory);

// Starts reading a directory into the index. Then AddIndexedName for each of
// its entries, and EndIndexedDirectory (which gives its number) or
// AbandonIndexedDirectory. Returns false when the directory cannot be
// indexed (its key is too long, no room is left, or it was left out before).
bool BeginIndexedDirectory(std::string_view directory);
// False when the directory does not fit in the room left: the caller
// abandons it, and it is left out from then on.
bool AddIndexedName(std::string_view name);
// The directory's number, or -1 when it does not fit after all (left out).
int EndIndexedDirectory();
void AbandonIndexedDirectory();

// The number of entries of the directory that match name without regard to
// case; when there is at least one, *spelling is the first one's own
// spelling (valid until the index next changes).
int CountIndexedMatches(int directory, std::string_view name, std::string_view* spelling);

// Whether any entry of the directory matches the wildcard pattern.
bool AnyIndexedMatch(int directory, std::string_view pattern);

// Narrows the room to at most entries and nameBytes (both clamped to the
// fixed room), and forgets every directory. The program always runs with the
// full room; tests narrow it to reach the edges with small directories.
void SetIndexRoom(int32_t entries, int32_t nameBytes);
