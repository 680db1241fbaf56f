/*
 * Works out a data file's size and checksum, builds each job's set of live and work files from the
 * catalogue, and turns a run record to and from bytes. ContentOfDataFile reads the whole file
 * through one static buffer at absolute offsets. EncodeRunRecord writes a header, one entry per
 * file and a trailing checksum of everything before it. DecodeRunRecord checks that checksum, the
 * version, the file count and the exact length. It then accepts a record only when its names match
 * the sets that FileSetOfJob and MemberOfRole give for the same catalogue.
 */
#include "records/run_record.h"

#include <cstring>

#include "platform/dos/dos_names.h"

namespace {

// One buffer for every pass over a whole file: the record paths allocate nothing.
constexpr int32_t PassBytes = 1 << 16;
// One static buffer of 65536 bytes, so a pass reads a file in pieces of at most that size: a
// 150000-byte file goes as 65536, 65536 and 18928.
uint8_t PassBuffer[PassBytes];

}  // namespace

// Reads at absolute offsets through HostReadAt, so file.Position is neither used nor moved. When
// the size cannot be asked, it returns a default FileContent with the code pending.
FileContent ContentOfDataFile(DataFile& file) {
  FileContent content;
  int64_t size = 0;
  if (int code = HostSizeOf(file.Handle, size); code != 0) {
    PendingIoError = static_cast<int16_t>(code);
    return content;
  }
  uint32_t crc = Crc32cStart();
  for (int64_t at = 0; at < size;) {
    const int32_t want = size - at < PassBytes ? static_cast<int32_t>(size - at) : PassBytes;
    int32_t got = 0;
    const int code = HostReadAt(file.Handle, at, PassBuffer, want, got);
    // The bytes a failing read did deliver are still added to the checksum before the loop stops
    // on the code.
    crc = Crc32cAdd(crc, PassBuffer, static_cast<size_t>(got));
    at += got;
    if (code != 0) {
      PendingIoError = static_cast<int16_t>(code);
      break;
    }
  }
  // Size is the size the host reported, not the count of bytes actually read.
  content.Size = size;
  content.Crc = Crc32cEnd(crc);
  return content;
}

namespace {

// Each live file of a job and the file its new version is written under,
// by their roles in the catalogue.
struct RolePair {
  FileRole Live;
  FileRole Work;
};
// This order fixes the order of each set's members, which NamesTheSetOfItsJob compares entry by
// entry, so a record's entries must follow it.
constexpr RolePair SetRoles[] = {
    {FileRole::Data, FileRole::New}, {FileRole::DataText, FileRole::NewText}, {FileRole::Users, FileRole::NewUsers}};
// A set for every job of the catalogue (each has one data file), at its
// letter; a letter that names no job has an empty set.
struct FileSets {
  // Indexed by job letter minus 'A'; letters with no Data row keep Count 0.
  FileSet Sets[26] = {};
  FileSets() {
    // Only Data rows with a letter A–Z make a set. A role whose live name is empty is left out, so
    // a set holds at most three members.
    for (const CatalogueRow& row : CatalogueRows()) {
      if (row.Role != FileRole::Data || row.Job < 'A' || row.Job > 'Z') continue;
      FileSet& set = Sets[row.Job - 'A'];
      set.Job = row.Job;
      // Resetting the count means a later Data row for the same letter rebuilds the set rather
      // than appending to it.
      set.Count = 0;
      for (const RolePair& pair : SetRoles) {
        const std::string_view live = FileNameOf(set.Job, pair.Live);
        if (live.empty()) continue;
        set.Members[set.Count++] = SetMember{pair.Live, live, FileNameOf(set.Job, pair.Work)};
      }
    }
  }
};

// Built once, on the first call, as a function-local static.
const FileSets& Sets() {
  static const FileSets sets;
  return sets;
}

// Little-endian, low byte first: value 0x1234 with bytes 2 gives 34 12. Bits above 8 * bytes are
// dropped.
void PutWord(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetWord(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

// The field is zeroed first, so a shorter name ends in zero bytes. A name of exactly
// RunRecordNameBytes characters fills the field with no zero.
void PutName(uint8_t* at, const char* name) {
  std::memset(at, 0, RunRecordNameBytes);
  std::memcpy(at, name, std::strlen(name));
}

// The added terminator lets a full-width name still read as a string.
void GetName(const uint8_t* at, char (&name)[RunRecordNameBytes + 1]) {
  std::memcpy(name, at, RunRecordNameBytes);
  name[RunRecordNameBytes] = '\0';
}

// The record names exactly the set this version makes for its job, member
// by member, and each live name as found is that name in some case: nothing
// else is ever renamed or deleted on its word.
bool NamesTheSetOfItsJob(const RunRecord& record) {
  // Count and order must match the set exactly. Role, live name and work name must be byte-equal;
  // the found name may differ only in case.
  const FileSet* set = FileSetOfJob(record.Job);
  if (set == nullptr || set->Count != record.Count) return false;
  for (int i = 0; i < set->Count; ++i) {
    const SetMember& member = set->Members[i];
    const RunRecordFile& file = record.Files[i];
    if (file.Role != member.Role || member.LiveName != file.LiveName || member.WorkName != file.WorkName) return false;
    if (!SameNameIgnoringCase(member.LiveName, file.FoundName)) return false;
  }
  return true;
}

// A note names members of sets, each as some job's set has it.
bool NamesSetMembers(const RunRecord& record) {
  // Only a record for EveryJob qualifies. Each entry may match a member of any job's set, in any
  // order.
  if (record.Job != EveryJob) return false;
  for (int i = 0; i < record.Count; ++i) {
    const RunRecordFile& file = record.Files[i];
    bool known = false;
    for (const CatalogueRow& row : CatalogueRows()) {
      const FileSet* set = FileSetOfJob(row.Job);
      const SetMember* member = set != nullptr ? MemberOfRole(*set, file.Role) : nullptr;
      if (member != nullptr && member->LiveName == file.LiveName && member->WorkName == file.WorkName &&
          SameNameIgnoringCase(member->LiveName, file.FoundName))
        known = true;
    }
    if (!known) return false;
  }
  return true;
}

// Only the current version has the longer header; every other version uses the first header size.
int HeaderBytesOf(uint32_t version) {
  return version == RunRecordVersion ? RunRecordHeaderBytes : RunRecordFirstHeaderBytes;
}

}  // namespace

std::string_view RunRecordName() { return FileNameOf(EveryJob, FileRole::Record); }
std::string_view OlderVersionsWorkName() { return FileNameOf('U', FileRole::Work); }

// Letters outside A–Z, and letters whose set has no members, give nullptr.
const FileSet* FileSetOfJob(char job) {
  if (job < 'A' || job > 'Z') return nullptr;
  const FileSet& set = Sets().Sets[job - 'A'];
  return set.Count > 0 ? &set : nullptr;
}

const SetMember* MemberOfRole(const FileSet& set, FileRole role) {
  for (int i = 0; i < set.Count; ++i)
    if (set.Members[i].Role == role) return &set.Members[i];
  return nullptr;
}

// The found name starts as the live name; the zeroing leaves any shorter name zero-terminated.
void NameRecordFile(RunRecordFile& file, const SetMember& member) {
  file.Role = member.Role;
  std::memset(file.LiveName, 0, sizeof file.LiveName);
  std::memset(file.WorkName, 0, sizeof file.WorkName);
  std::memcpy(file.LiveName, member.LiveName.data(), member.LiveName.size());
  std::memcpy(file.WorkName, member.WorkName.data(), member.WorkName.size());
  std::memset(file.FoundName, 0, sizeof file.FoundName);
  std::memcpy(file.FoundName, member.LiveName.data(), member.LiveName.size());
}

// The current version adds Kind and SetMode to the header. The first version's entries have no
// FoundName. Returns the byte count, trailing checksum included.
int EncodeRunRecord(const RunRecord& record, uint8_t (&bytes)[RunRecordReadMaxBytes]) {
  namespace field = run_record_layout;
  std::memset(bytes, 0, sizeof bytes);
  PutWord(bytes + field::Version.At, record.Version, field::Version.Bytes);
  PutWord(bytes + field::Job.At, static_cast<uint8_t>(record.Job), field::Job.Bytes);
  PutWord(bytes + field::Count.At, static_cast<uint8_t>(record.Count), field::Count.Bytes);
  if (record.Version == RunRecordVersion) {
    PutWord(bytes + field::Kind.At, static_cast<uint8_t>(record.Kind), field::Kind.Bytes);
    // Keeps the low 12 mode bits plus the known bit: SetMode 0100644, when known, is stored as
    // 0644 | SetModeKnownBit. An unknown mode is stored as 0.
    const uint32_t mode = record.SetModeKnown ? (record.SetMode & 07777u) | field::SetModeKnownBit : 0;
    PutWord(bytes + field::SetMode.At, mode, field::SetMode.Bytes);
  }
  int at = HeaderBytesOf(record.Version);
  for (int i = 0; i < record.Count; ++i) {
    const RunRecordFile& file = record.Files[i];
    uint8_t* entry = bytes + at;
    PutWord(entry + field::Role.At, static_cast<uint8_t>(file.Role), field::Role.Bytes);
    PutName(entry + field::LiveName.At, file.LiveName);
    PutName(entry + field::WorkName.At, file.WorkName);
    PutWord(entry + field::OldSize.At, static_cast<uint64_t>(file.Old.Size), field::OldSize.Bytes);
    PutWord(entry + field::OldCrc.At, file.Old.Crc, field::OldCrc.Bytes);
    PutWord(entry + field::NewSize.At, static_cast<uint64_t>(file.New.Size), field::NewSize.Bytes);
    PutWord(entry + field::NewCrc.At, file.New.Crc, field::NewCrc.Bytes);
    if (record.Version == RunRecordFirstVersion) {
      at += RunRecordFirstFileBytes;
      continue;
    }
    PutName(entry + field::FoundName.At, file.FoundName);
    at += RunRecordFileBytes;
  }
  PutWord(bytes + at, Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes, static_cast<size_t>(at))), field::CheckBytes);
  return at + field::CheckBytes;
}

// The record is reset first, so fields an older version lacks keep their defaults. Torn means too
// short for the smallest header plus its check, or a checksum mismatch. Every other refusal is
// UnknownFormat.
RecordReading DecodeRunRecord(const uint8_t* bytes, int64_t count, RunRecord& record) {
  namespace field = run_record_layout;
  record = RunRecord{};
  if (count < RunRecordFirstHeaderBytes + field::CheckBytes) return RecordReading::Torn;
  const size_t body = static_cast<size_t>(count - field::CheckBytes);
  if (GetWord(bytes + body, field::CheckBytes) != Crc32cEnd(Crc32cAdd(Crc32cStart(), bytes, body)))
    return RecordReading::Torn;
  record.Version = static_cast<uint32_t>(GetWord(bytes + field::Version.At, field::Version.Bytes));
  if (record.Version != RunRecordVersion && record.Version != RunRecordSecondVersion &&
      record.Version != RunRecordFirstVersion)
    return RecordReading::UnknownFormat;
  const int fileBytes = record.Version == RunRecordFirstVersion ? RunRecordFirstFileBytes : RunRecordFileBytes;
  const int headerBytes = HeaderBytesOf(record.Version);
  // The current version's header is longer, so the length is checked again once the version is
  // known.
  if (count < headerBytes + field::CheckBytes) return RecordReading::UnknownFormat;
  record.Job = static_cast<char>(GetWord(bytes + field::Job.At, field::Job.Bytes));
  record.Count = static_cast<int>(GetWord(bytes + field::Count.At, field::Count.Bytes));
  if (record.Version == RunRecordVersion) {
    const auto kind = GetWord(bytes + field::Kind.At, field::Kind.Bytes);
    if (kind > static_cast<uint8_t>(RunRecordKind::OnlyCopies)) return RecordReading::UnknownFormat;
    record.Kind = static_cast<RunRecordKind>(kind);
    const auto mode = static_cast<uint32_t>(GetWord(bytes + field::SetMode.At, field::SetMode.Bytes));
    record.SetModeKnown = (mode & field::SetModeKnownBit) != 0;
    record.SetMode = mode & 07777u;
  }
  // A note (OnlyCopies) may list up to RunRecordNoteMaxFiles entries; other kinds up to
  // RunRecordMaxFiles.
  const int most = record.Kind == RunRecordKind::OnlyCopies ? RunRecordNoteMaxFiles : RunRecordMaxFiles;
  // The length must be exact. A record of two files must be headerBytes + 2 * fileBytes +
  // CheckBytes bytes long; one extra byte makes it UnknownFormat.
  if (record.Count < 1 || record.Count > most ||
      static_cast<int64_t>(headerBytes + record.Count * fileBytes + field::CheckBytes) != count)
    return RecordReading::UnknownFormat;
  for (int i = 0; i < record.Count; ++i) {
    const uint8_t* entry = bytes + headerBytes + i * fileBytes;
    RunRecordFile& file = record.Files[i];
    file.Role = static_cast<FileRole>(GetWord(entry + field::Role.At, field::Role.Bytes));
    GetName(entry + field::LiveName.At, file.LiveName);
    GetName(entry + field::WorkName.At, file.WorkName);
    file.Old.Size = static_cast<int64_t>(GetWord(entry + field::OldSize.At, field::OldSize.Bytes));
    file.Old.Crc = static_cast<uint32_t>(GetWord(entry + field::OldCrc.At, field::OldCrc.Bytes));
    file.New.Size = static_cast<int64_t>(GetWord(entry + field::NewSize.At, field::NewSize.Bytes));
    file.New.Crc = static_cast<uint32_t>(GetWord(entry + field::NewCrc.At, field::NewCrc.Bytes));
    // The first version carries no found name, so the live name stands in and always passes the
    // case-insensitive check.
    if (record.Version == RunRecordFirstVersion)
      std::memcpy(file.FoundName, file.LiveName, sizeof file.FoundName);
    else
      GetName(entry + field::FoundName.At, file.FoundName);
  }
  // A note is checked against every job's set, any other record against its own job's set.
  const bool named = record.Kind == RunRecordKind::OnlyCopies ? NamesSetMembers(record) : NamesTheSetOfItsJob(record);
  return named ? RecordReading::Valid : RecordReading::UnknownFormat;
}
