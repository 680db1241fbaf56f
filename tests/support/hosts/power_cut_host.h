// A host that wraps the memory host and remembers what a file system would
// still have to make durable, so that a test can ask what a power cut after
// any call could leave on the disk.
//
// The memory host stands for the page cache: every call goes to it and
// gives its result, so a run over this host runs exactly as over the memory
// host alone. Beside it the host keeps a log, call by call, of what changes
// durability:
//  - per file (a file keeps its identity across renames, and an open handle
//    keeps its file after a delete): the bytes as of its last FlushFile and
//    the writes since (an existing file emptied by CreateEmpty is a write
//    too: its size goes to 0);
//  - per directory: its entries as of the last FlushDirectory and the
//    creates, renames and deletes since, in the order they were made.
//
// What a cut may leave (docs/reliability.md, "Power cuts", says why): the
// file systems taken as models are ext4 with data=ordered and NTFS, both
// journaling their metadata in order.
//  - FlushFile makes that file's bytes durable, not its name;
//  - FlushDirectory makes the directory's entry changes durable, and with
//    them every earlier entry change (the journal is written in order);
//  - of the entry changes not yet flushed, any prefix in their order may
//    survive; and, as on a file system that does not journal its metadata
//    in order (all that POSIX promises), any of them without the others;
//  - of a file's unflushed writes, anything may survive: none, all, the
//    bytes up to a 512-byte block boundary with the rest as of the last
//    flush (a torn file), or any blocks at all; a block never written reads
//    as zero bytes.
//
// Links and folders are entry changes like the others: LinkFile gives a
// known file a second name (a Create of the same file), MakeFolder,
// RemoveFolder and RenameFolder change an entry of the folder that holds
// the folder (a rename moves every name below it). A name survives a cut
// only where its folder does: a link or a file made in a folder whose
// MakeFolder was lost is lost with it.
//
// Calls are counted as the fault host counts them: OpenExisting,
// CreateEmpty, ReadAt, WriteAt, SizeOf, FlushFile, Close, Delete, Rename, Replace,
// FlushDirectory and FindFirst, and LinkFile, MakeFolder, RemoveFolder and
// RenameFolder, numbered from 1 since the reset; the other services pass
// straight through. A call that fails changes nothing in the
// log (the suite runs without faults).
//
// There is one power-cut host per process; it is not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace powercut {

// Host paths as the memory host's set-up procedures take them, absolute
// ("/DATA/USER44.DAT"); a directory is its path with a trailing "/" and
// empty bytes.
using Tree = std::map<std::string, std::string>;

using FileId = uint64_t;

// One change to what is durable, made by call number Call.
struct Event {
  enum Kind {
    Write,           // File: Bytes at Position
    Empty,           // File: emptied (CreateEmpty of an existing file)
    FlushFile,       // File: its bytes are durable now
    Create,          // a new name Path for File
    Delete,          // the name Path goes
    Rename,          // the name Path becomes Target
    Replace,         // the name Path becomes Target, whose file (if any) loses its name
    FlushDirectory,  // the entry changes of directory Path are durable now
    MakeFolder,      // a new folder Path (an entry of the folder that holds it)
    RemoveFolder,    // the empty folder Path goes
    RenameFolder,    // the folder Path becomes Target, with every name below it
  };
  int64_t Call = 0;
  Kind What = Write;
  FileId File = 0;
  std::string Path;
  std::string Target;
  int64_t Position = 0;
  std::string Bytes;
};

// What the log knows of one counted call, for reports.
struct CallNote {
  int64_t Number = 0;
  std::string Name;  // "WriteAt", ...
  std::string Path;  // the path given, or the host path of the handle's file
  int Code = 0;
};

// A file's durable bytes and its writes since.
struct FileLog {
  std::string Durable;
  std::vector<Event> Pending;  // Write and Empty events
};

// An entry change not yet durable.
struct NameChange {
  Event::Kind What = Event::Create;
  std::string Path;
  std::string Target;
  FileId File = 0;
};

// What a file system holds at one moment: durable and pending, files and
// names.
struct DiskModel {
  std::set<std::string> Directories;        // host paths, no trailing "/"
  std::map<std::string, FileId> Names;      // durable names
  std::map<FileId, FileLog> Files;
  std::vector<NameChange> PendingNames;     // in the order they were made
  // true: a folder's flush takes every earlier entry change with it (a
  // journal written in order: ext4, NTFS); false: only that folder's own
  // (a file system that orders nothing between flushes, as ext4 without a
  // journal).
  bool Ordered = true;
};

// The service table of the power-cut host; put it in place with UseHostServices.
const HostServices& PowerCutHostServices();

// Takes everything the memory host holds now as durable (the model's start),
// empties the log and sets the count of calls to 0.
void PowerCutHostReset();

// The model as the reset found it, and the log since.
[[nodiscard]] const DiskModel& PowerCutHostStart();
[[nodiscard]] const std::vector<Event>& PowerCutHostLog();
[[nodiscard]] const std::vector<CallNote>& PowerCutHostCalls();
[[nodiscard]] int64_t PowerCutHostCallCount();

// Brings the model up to date with one event.
void ApplyEvent(DiskModel& model, const Event& event);

// The bytes a file holds in the page cache: its durable bytes with every
// pending write applied.
[[nodiscard]] std::string CachedBytes(const FileLog& file);

// The bytes a file holds after a cut that kept its unflushed writes up to
// boundary (a multiple of 512) only: the cached bytes below it, the durable
// bytes from there on.
[[nodiscard]] std::string TornBytes(const FileLog& file, int64_t boundary);

constexpr int64_t BlockSize = 512;
constexpr size_t MaxNamesInAnyOrder = 12;

// One state a cut may leave: the tree and how it came about.
struct CutState {
  std::string Description;
  Tree Files;
};

struct CutChoices {
  int Samples = 0;     // seeded mixed states on top of the systematic ones
  uint64_t Seed = 1;
};

// The states a cut may leave the model in, each tree once:
//  (a) everything not flushed lost;
//  (b) each prefix of the pending entry changes, with the unflushed writes
//      of every file lost, and again with them kept; and (up to
//      MaxNamesInAnyOrder pending changes) each other choice of them, made
//      in their order where the names allow it;
//  (c) each file with unflushed writes torn at each block boundary below its
//      cached size, with every entry change kept, the other files' writes
//      kept; and once more with no entry change kept;
//  (d) choices.Samples states drawn from choices.Seed: a random prefix of the
//      entry changes and for each file with unflushed writes one of: lost,
//      kept, torn at a random boundary, or any blocks from either side with
//      the durable or the cached size.
[[nodiscard]] std::vector<CutState> StatesAfterCut(const DiskModel& model, const CutChoices& choices);

// The tree of the model with the first keptNames pending entry changes and
// each file's bytes as bytesOf gives them.
template <typename BytesOf>
Tree TreeOf(const DiskModel& model, size_t keptNames, BytesOf bytesOf);

// Empties the memory host and lays out the tree in it.
void LoadTree(const Tree& tree);

// The whole tree of the memory host as it stands.
[[nodiscard]] Tree MemoryTree();

}  // namespace powercut

// --- Template definitions ---

namespace powercut {

std::map<std::string, FileId> NamesAfter(const DiskModel& model, size_t keptNames);
std::set<std::string> DirectoriesAfter(const DiskModel& model, size_t keptNames);
// The names whose folder is there.
bool InAFolderOf(const std::set<std::string>& directories, const std::string& path);

template <typename BytesOf>
Tree TreeOf(const DiskModel& model, size_t keptNames, BytesOf bytesOf) {
  Tree tree;
  const std::set<std::string> directories = DirectoriesAfter(model, keptNames);
  for (const std::string& directory : directories)
    if (InAFolderOf(directories, directory)) tree[directory + "/"] = "";
  for (const auto& [path, file] : NamesAfter(model, keptNames))
    if (InAFolderOf(directories, path)) tree[path] = bytesOf(file, model.Files.at(file));
  return tree;
}

}  // namespace powercut
