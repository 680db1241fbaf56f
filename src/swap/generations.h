// What a pack replaced, kept: before its swap a pack keeps the old files of
// its set as a generation of that set, in the folder KESTRUM.OLD of the data
// directory, a folder per job (KESTRUM.OLD\U, ...), generations numbered by
// sequence (0001, 0002, ...).
//
//   made     after the check before the swap, before its first delete or
//            replace, while each old file is still open: a folder under a
//            work name (0007.NEW) holding a second name of each old file
//            (a hard link: no byte read or written) or, where the file
//            system keeps no second name, a copy read through the run's own
//            handle; then a manifest (MANIFEST.TXT: each file's name as
//            found, size, CRC-32C, identity and stamps, the new files' sizes
//            and CRC-32C, when), flushed; then one rename to its number and
//            the set's folder flushed. So a generation is whole or absent.
//   pruned   after the swap: the oldest beyond the number kept (--keep).
//   healed   a folder left under a work name by a run that stopped is
//            finished (renamed to its number) when its manifest verifies
//            and removed when it does not, with a line; the run goes on.
//
// The folders take the old files' owner, group and mode (x wherever r), so
// the BBS account's runs can prune what root's made; the folders are never
// reached through a symbolic link, and one that is not a trusted folder
// stops the pack (5) before anything is made.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/run_record.h"
#include "util/text.h"

// The folder of the data directory that holds the generations.
constexpr std::string_view GenerationsFolderName = "KESTRUM.OLD";
// The manifest's name in each generation.
constexpr std::string_view ManifestName = "MANIFEST.TXT";

// A generation the swap is making: its number and how far it got.
struct GenerationUnderWay {
  int Number = 0;       // 0: none begun
  bool Begun = false;   // its work folder may be there
  bool Added = false;   // renamed to its number
};

struct SetSwap;
struct RunRecord;

// Keeps the set's old files as a new generation (Settings.GenerationsKept
// of 0: nothing). record holds the old and new contents the run found and
// wrote. A failure drops what was made and stops the run with its code; a
// live name that no longer holds the file the run read stops it with 75.
void KeepGeneration(SetSwap& swap, const RunRecord& record);

// After the swap: the set's oldest generations beyond the number kept go.
// Best effort: a generation that cannot go stays for the next run.
void PruneGenerations(const SetSwap& swap) noexcept;

// On a stop before the swap: the generation under way goes (best effort).
void DropGenerationUnderWay(SetSwap& swap) noexcept;

// The heal: every generation left under a work name is finished or removed,
// each with a line. Never stops the run.
void HealGenerations() noexcept;

// --undo: the set's last generation put back in place of the live set,
// with the swap's begin taken (BeginSwap). The folders and files of the
// generation must pass the trust rule and no link may lead there, its files
// must match its manifest, and the live set must still hold what that
// pack wrote: else a line naming the file and 5, nothing changed. No
// generation: a line and 2. Then the generation's folder is marked used
// up (renamed to its work name), the live set is kept as a generation in
// turn and the kept files are moved in (swap/swap.h's PutKeptFilesBack);
// the used-up folder goes last. A stop before the first file moved takes
// the mark back; a power cut leaves a folder under a work name that the
// heal finishes (its files still all there) or removes (moved out).
// The frame calls its steps in turn: the generation taken up (checked,
// marked used up), then the swap's PutKeptFilesBack with what it holds;
// GiveTheGenerationBack after a stop there (it takes the mark back unless
// a file was moved), DropTheUsedUpGeneration after the files are in place
// (with the line that tells it).
constexpr int GenerationNameBytes = 96;
struct GenerationInHand {
  char Folder[GenerationNameBytes] = {};  // the generation's folder, relative to the data directory
  char UsedUp[GenerationNameBytes] = {};  // the same under its work name, once taken up
  char When[16] = {};                     // the date of the pack that kept it
  FileContent Live[RunRecordMaxFiles];    // the live set as the run read it
  FileContent Kept[RunRecordMaxFiles];    // the kept files' contents, as the manifest gives them
  PathName KeptPaths[RunRecordMaxFiles];
  char KeptNames[RunRecordMaxFiles][RunRecordNameBytes + 1] = {};
};
void TakeUpTheLastGeneration(SetSwap& swap, GenerationInHand& hand);
void GiveTheGenerationBack(const SetSwap& swap, const GenerationInHand& hand);
void DropTheUsedUpGeneration(const SetSwap& swap, const GenerationInHand& hand);

// At the start of a run of the set: each of its generations that was
// written since its pack kept it (a node of the BBS kept the old file open
// and wrote on) is told with a line naming the file and the pack it belongs
// to, and kept in the run's result; each damaged one (its manifest does not
// verify, names anything but the set's own files, or a file it names is
// gone) is told too. Neither is ever pruned nor counted among those kept.
// The run goes on.
void TellTheGenerations(const SetSwap& swap) noexcept;
