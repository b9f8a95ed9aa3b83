#include "durable/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "durable/transaction.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TByteBuilder;
using test::TScratchDir;
using test::WriteFileBytes;

uint32_t Fnv(uint8_t kind, const Bytes& payload) {
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
  mix(kind);
  for (int i = 0; i < 4; ++i)
    mix(static_cast<uint8_t>(payload.size() >> (8 * i)));
  for (uint8_t b : payload)
    mix(b);
  return h;
}

uint64_t Rotl(uint64_t v, int n) {
  return v << n | v >> (64 - n);
}

// The version 2 check as the journal's layout describes it: four lanes
// over 32-byte blocks, the rest into lane 0 byte by byte, then mixed; from
// version 5 the lanes start from the head's salt too.
uint32_t FourLanes(uint8_t kind, const Bytes& payload, uint64_t salt = 0) {
  const uint64_t P = 0x9E3779B97F4A7C15u;
  uint64_t l[4];
  for (uint64_t i = 0; i < 4; ++i)
    l[i] = (i + 1) * P ^ (uint64_t{kind} << 32 | payload.size()) ^ salt;
  size_t at = 0;
  for (; payload.size() - at >= 32; at += 32)
    for (size_t i = 0; i < 4; ++i) {
      uint64_t w = 0;
      for (size_t b = 0; b < 8; ++b)
        w |= uint64_t{payload[at + 8 * i + b]} << (8 * b);
      l[i] = Rotl(l[i] ^ w, 29) * P;
    }
  for (; at < payload.size(); ++at)
    l[0] = (l[0] ^ payload[at]) * P;
  uint64_t h = l[0] ^ Rotl(l[1], 16) ^ Rotl(l[2], 32) ^ Rotl(l[3], 48);
  h ^= h >> 32;
  h *= P;
  h ^= h >> 29;
  return static_cast<uint32_t>(h ^ h >> 32);
}

uint64_t U64At(const Bytes& bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v |= uint64_t{bytes.at(at + i)} << (8 * i);
  return v;
}

// A journal spelled out byte by byte, in the current version (5, with its
// salt) or an older one (1 to 4), which recovery still reads.
class TJournalBytes {
 public:
  explicit TJournalBytes(uint32_t version = 5, uint64_t salt = 0x5A17) : version_(version) {
    out_.Text("KFSJ").U32le(version);
    if (version >= 5) {
      salt_ = salt;
      out_.U32le(salt & 0xFFFFFFFF).U32le(salt >> 32);
    }
  }
  TJournalBytes& Record(uint8_t kind, const Bytes& payload, bool damaged = false) {
    out_.U8(kind).U32le(static_cast<uint32_t>(payload.size())).Raw(payload);
    const uint32_t check = version_ == 1 ? Fnv(kind, payload) : FourLanes(kind, payload, salt_);
    out_.U32le(check ^ (damaged ? 1u : 0u));
    return *this;
  }
  static Bytes Text(const std::string& s) { return TByteBuilder().U32le(s.size()).Text(s).Get(); }
  static Bytes U64(uint64_t v) { return TByteBuilder().U32le(v & 0xFFFFFFFF).U32le(v >> 32).Get(); }
  TJournalBytes& Started(const std::string& date) { return Record(1, Text(date)); }
  TJournalBytes& Temporary(const std::string& name) { return Record(2, Text(name)); }
  TJournalBytes& OldSize(const std::string& name, uint64_t size) {
    Bytes p = Text(name);
    Bytes s = U64(size);
    p.insert(p.end(), s.begin(), s.end());
    return Record(4, p);
  }
  TJournalBytes& OldBytes(const std::string& name, uint64_t offset, const std::string& old,
                          bool damaged = false) {
    Bytes p = Text(name);
    Bytes o = U64(offset);
    p.insert(p.end(), o.begin(), o.end());
    p.insert(p.end(), old.begin(), old.end());
    return Record(5, p, damaged);
  }
  TJournalBytes& OldZeros(const std::string& name, uint64_t offset, uint64_t length) {
    Bytes p = Text(name);
    for (const Bytes& field : {U64(offset), U64(length)})
      p.insert(p.end(), field.begin(), field.end());
    return Record(12, p);
  }
  TJournalBytes& Backup(const std::string& name, const std::string& backup) {
    Bytes p = Text(name);
    Bytes b = Text(backup);
    p.insert(p.end(), b.begin(), b.end());
    return Record(6, p);
  }
  TJournalBytes& Created(const std::string& name) { return Record(7, Text(name)); }
  TJournalBytes& Committed() { return Record(8, {}); }
  TJournalBytes& ReadOnlyCleared(const std::string& name) { return Record(9, Text(name)); }
  // A final state of one piece over [offset, offset + bytes.size()).
  TJournalBytes& FinalState(const std::string& name, uint64_t size, uint64_t offset,
                            const Bytes& bytes) {
    Bytes p = Text(name);
    for (const Bytes& field : {U64(size), TByteBuilder().U32le(1).Get(), U64(offset),
                               U64(bytes.size()), TByteBuilder().U32le(FourLanes(0, bytes)).Get()})
      p.insert(p.end(), field.begin(), field.end());
    return Record(10, p);
  }
  TJournalBytes& RollbackBegun() { return Record(11, {}); }
  Bytes Get() const { return out_.Get(); }
  Bytes Cut(size_t drop) const {
    Bytes b = out_.Get();
    b.resize(b.size() - drop);
    return b;
  }

 private:
  uint32_t version_;
  uint64_t salt_ = 0;
  TByteBuilder out_;
};

Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Journal, RecoveryRollsBackOrClearsUpAsTheRecordsSay) {
  struct TCase {
    const char* Label;
    bool Committed;
    size_t Cut;           // bytes torn off the journal's end
    bool DamagedLast;     // the last record fails its check
    const char* Archive;  // expected content of the archive afterwards
    bool NewFileStays;
    bool BackupBack;  // the old header came back from its backup
  };
  const TCase cases[] = {
      {"rolled back", false, 0, false, "01234567ZZ", false, true},
      {"torn last record", false, 3, false, "0123456789", false, true},
      {"damaged last record", false, 0, true, "0123456789", false, true},
      {"committed", true, 0, false, "01NEW56789AB", true, false},
  };
  for (const uint32_t version : {1u, 2u, 3u})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Label) + ", version " + std::to_string(version));
      TScratchDir dir;
      const std::string archive = dir.File("a.big");
      const std::string header = dir.File("a.bh");
      const std::string fresh = dir.File("b.big");
      const std::string temp = dir.File("~tmp");
      // The state a run left: archive written in place and grown, header
      // replaced (its old content under the backup name), a new archive.
      WriteFileBytes(archive, B("01NEW56789AB"));
      WriteFileBytes(header, B("new header"));
      WriteFileBytes(BackupName(header), B("old header"));
      WriteFileBytes(fresh, B("created"));
      WriteFileBytes(temp, B("scratch"));
      TJournalBytes j(version);
      j.Started("2026-01-02 03:04:05").Temporary(temp).OldSize(archive, 10);
      j.OldBytes(archive, 2, "234").Backup(header, BackupName(header)).Created(fresh);
      // The record under test comes last: whole, torn or damaged, it alone
      // would put "ZZ" at 8.
      if (c.Committed)
        j.Committed();
      else
        j.OldBytes(archive, 8, "ZZ", c.DamagedLast);
      const std::string journal = dir.File("fifa.fat.kfsjournal");
      WriteFileBytes(journal, c.Cut ? j.Cut(c.Cut) : j.Get());

      // A second pass finds nothing to do: recovery is idempotent.
      for (int pass = 0; pass < 2; ++pass) {
        const TRecovery r = RecoverJournal(journal);
        if (pass == 0) {
          EXPECT_EQ(r.Outcome,
                    c.Committed ? TRecoveryOutcome::Finished : TRecoveryOutcome::RolledBack);
          EXPECT_EQ(r.Started, "2026-01-02 03:04:05");
        } else {
          EXPECT_EQ(r.Outcome, TRecoveryOutcome::NoJournal);
        }
      }
      EXPECT_FALSE(FileExists(journal));
      EXPECT_FALSE(FileExists(temp));
      EXPECT_FALSE(FileExists(BackupName(header)));
      EXPECT_EQ(ReadFileBytes(archive), B(c.Archive));
      EXPECT_EQ(FileExists(fresh), c.NewFileStays);
      EXPECT_EQ(ReadFileBytes(header), B(c.BackupBack ? "old header" : "new header"));
    }
}

// A run that patched an archive in place (old size 10, "234" at 2, left
// as "01NEW56789AB") and replaced its header file ("old header" kept as
// the backup, left as "new header"); recovery finds the files as each case
// says.
TEST(Journal, RecoveryNeverUndoesLaterWork) {
  struct TCase {
    const char* Label;
    const char* Archive;  // found by recovery
    const char* Header;
    bool Begun;                 // the journal says its rollback had begun
    bool WritingAgain;          // old bytes kept after the archive's final state
    const char* RefusedNaming;  // null: rolled back
  };
  const TCase cases[] = {
      {"as the run left them", "01NEW56789AB", "new header", false, false, nullptr},
      {"as before the run", "0123456789", "old header", false, false, nullptr},
      {"archive changed since", "01XYZ56789AB", "new header", false, false, "a.big"},
      {"archive grown since", "01NEW56789ABCD", "new header", false, false, "a.big"},
      {"header changed since", "01NEW56789AB", "other head", false, false, "a.bh"},
      {"rollback begun: part-restored files are its own", "01XYZ56789", "new header", true, false,
       nullptr},
      {"the run was writing it again: torn by the run itself", "X1XYZ56789AB", "new header", false,
       true, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TScratchDir dir;
    const std::string archive = dir.File("a.big");
    const std::string header = dir.File("a.bh");
    WriteFileBytes(archive, B(c.Archive));
    WriteFileBytes(header, B(c.Header));
    WriteFileBytes(BackupName(header), B("old header"));
    SetReadOnly(archive);
    TJournalBytes j;
    j.Started("2026-01-02 03:04:05").ReadOnlyCleared(archive).OldSize(archive, 10);
    j.OldBytes(archive, 2, "234").FinalState(archive, 12, 0, B("01NEW56789AB"));
    j.Backup(header, BackupName(header)).FinalState(header, 10, 0, B("new header"));
    if (c.WritingAgain) j.OldBytes(archive, 0, "0");
    if (c.Begun) j.RollbackBegun();
    const std::string journal = dir.File("a.big.kfsjournal");
    WriteFileBytes(journal, j.Get());
    if (c.RefusedNaming) {
      try {
        RecoverJournal(journal);
        ADD_FAILURE() << "recovered";
      } catch (const TError& e) {
        EXPECT_NE(std::string(e.Message())
                      .find(dir.File(c.RefusedNaming) + " was changed after "
                                                        "the run of 2026-01-02 03:04:05"),
                  std::string::npos)
            << e.Message();
      }
      // Nothing restored, the journal kept for a decision.
      EXPECT_EQ(ReadFileBytes(archive), B(c.Archive));
      EXPECT_EQ(ReadFileBytes(header), B(c.Header));
      EXPECT_EQ(ReadFileBytes(journal), j.Get());
      EXPECT_TRUE(IsReadOnly(archive));
      continue;
    }
    EXPECT_EQ(RecoverJournal(journal).Outcome, TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadFileBytes(archive), B("0123456789"));
    EXPECT_EQ(ReadFileBytes(header), B("old header"));
    EXPECT_TRUE(IsReadOnly(archive));  // as the run found it
    EXPECT_FALSE(FileExists(journal));
    ClearReadOnly(archive);
  }
}

// A recovery stopped part-way has noted that its rollback began: the next
// one finishes it although the files are then neither before nor after.
TEST(Journal, RecoveryNotesItsBeginningAfterTheLastWholeRecord) {
  TScratchDir dir;
  const std::string archive = dir.File("a.big");
  const std::string blocked = dir.File("b.bh");
  WriteFileBytes(archive, B("01NEW56789AB"));
  WriteFileBytes(BackupName(blocked), B("old"));
  // A folder where the backup must go back: that step of the rollback fails.
  std::filesystem::create_directories(std::filesystem::path(blocked) / "x");
  TJournalBytes j;
  j.Started("2026-01-02 03:04:05").OldSize(archive, 10).OldBytes(archive, 2, "234");
  j.FinalState(archive, 12, 0, B("01NEW56789AB")).Backup(blocked, BackupName(blocked));
  const Bytes whole = j.Get();
  j.OldBytes(archive, 8, "ZZ");  // torn below: never written whole
  const std::string journal = dir.File("a.big.kfsjournal");
  WriteFileBytes(journal, j.Cut(2));
  // The journal then holds the whole records and the note, nothing of the
  // torn one.
  EXPECT_THROW(RecoverJournal(journal), TError);
  Bytes expected = whole;
  TJournalBytes note;
  note.RollbackBegun();
  const Bytes noteBytes = note.Get();
  expected.insert(expected.end(), noteBytes.begin() + 16, noteBytes.end());
  EXPECT_EQ(ReadFileBytes(journal), expected);
  // Neither as the run left it nor as before: a rollback's own part-way
  // state, which the next recovery finishes.
  WriteFileBytes(archive, B("01XYZ56789AB"));
  std::filesystem::remove_all(blocked);
  EXPECT_EQ(RecoverJournal(journal).Outcome, TRecoveryOutcome::RolledBack);
  EXPECT_EQ(ReadFileBytes(archive), B("0123456789"));
  EXPECT_EQ(ReadFileBytes(blocked), B("old"));
}

// A journal found in a game's folder may have come with a download: one that
// names files elsewhere is refused whole and touches nothing.
TEST(Journal, AJournalNamingFilesOutsideItsFolderIsRefused) {
  TScratchDir dir;
  const std::string game = dir.File("game") + "/";
  std::filesystem::create_directories(game);
  const std::string victim = dir.File("victim.txt");
  const std::string inside = game + "a.big";
  struct TCase {
    const char* Label;
    TJournalBytes Journal;
  };
  auto base = [] {
    TJournalBytes j;
    j.Started("2026-01-02 03:04:05");
    return j;
  };
  std::vector<TCase> cases;
  cases.push_back({"old bytes outside", base().OldBytes(victim, 0, "X")});
  cases.push_back({"old size through ..", base().OldSize(game + "../victim.txt", 0)});
  cases.push_back({"created outside", base().Created(victim)});
  cases.push_back({"backup of an outside file", base().Backup(victim, BackupName(victim))});
  cases.push_back({"backup under another name", base().Backup(inside, victim)});
  cases.push_back({"temporary outside", base().Temporary(victim)});
  cases.push_back({"read-only outside", base().ReadOnlyCleared(victim)});
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteFileBytes(victim, B("precious"));
    WriteFileBytes(inside, B("archive"));
    const std::string journal = game + "a.big.kfsjournal";
    WriteFileBytes(journal, c.Journal.Get());
    try {
      RecoverJournal(journal);
      ADD_FAILURE() << "recovered";
    } catch (const TError& e) {
      EXPECT_NE(std::string(e.Message()).find("lies outside its folder"), std::string::npos)
          << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(victim), B("precious"));
    EXPECT_EQ(ReadFileBytes(inside), B("archive"));
    EXPECT_TRUE(FileExists(journal));
  }
}

TEST(Journal, TornHeadMeansNothingWasBegunAndAForeignFileIsRefused) {
  TScratchDir dir;
  const std::string journal = dir.File("x.kfsjournal");
  WriteFileBytes(journal, B("KFS"));
  EXPECT_EQ(RecoverJournal(journal).Outcome, TRecoveryOutcome::RolledBack);
  EXPECT_FALSE(FileExists(journal));
  for (const Bytes& foreign : {B("something else entirely"), TJournalBytes(6).Get()}) {
    WriteFileBytes(journal, foreign);
    EXPECT_THROW(RecoverJournal(journal), TError);
    EXPECT_TRUE(FileExists(journal));
  }
}

// Inspection reads what recovery would, refuses what it would refuse, and
// changes nothing: the journal and the files it names stay as they are.
TEST(Journal, InspectionTellsWithoutRecovering) {
  TScratchDir dir;
  const std::string file = dir.File("a.big");
  struct TCase {
    const char* Label;
    Bytes Journal;
    bool Committed;
    bool Damaged;
    std::string Started;
  };
  const std::vector<TCase> cases = {
      {"pending", TJournalBytes().Started("2026-01-02 03:04:05").OldBytes(file, 0, "ol").Get(),
       false, false, "2026-01-02 03:04:05"},
      {"committed", TJournalBytes().Started("d").Created(file).Committed().Get(), true, false, "d"},
      {"last record torn", TJournalBytes().Started("d").Committed().Cut(1), false, false, "d"},
      {"torn head", B("KFS"), false, false, ""},
      {"not a journal", B("something else entirely"), false, true, ""},
      {"later version", TJournalBytes(6).Get(), false, true, ""},
      {"names a file outside", TJournalBytes().Started("d").Created(dir.File("../x")).Get(), false,
       true, "d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteFileBytes(file, B("new bytes"));
    const std::string journal = dir.File("a.big.kfsjournal");
    WriteFileBytes(journal, c.Journal);
    const TJournalInspection look = InspectJournal(journal);
    EXPECT_EQ(look.Committed, c.Committed);
    EXPECT_EQ(!look.Damage.empty(), c.Damaged) << look.Damage;
    if (!c.Damaged) {
      EXPECT_EQ(look.Started, c.Started);
    }
    EXPECT_EQ(ReadFileBytes(journal), c.Journal);
    EXPECT_EQ(ReadFileBytes(file), B("new bytes"));
  }
}

TEST(Journal, ChangesMadeAfterTheJournalRollBackToTheOldBytes) {
  TScratchDir dir;
  const std::string archive = dir.File("a.big");
  const std::string fat = dir.File("fifa.fat");
  const std::string created = dir.File("new.big");
  const Bytes old = test::RandomBytes(5000, 7);
  WriteFileBytes(archive, old);
  WriteFileBytes(fat, B("old table"));
  {
    TJournal journal(dir.File("j"));
    TFileStream file(archive, TFileMode::OpenReadWrite);
    journal.SaveRanges(archive, file, {{0, 100}, {4000, 2000}});
    file.Seek(0);
    file.Write(Bytes(100, 0xEE));
    file.Seek(4000);
    file.Write(Bytes(300, 0xDD));
    file.SetSize(4300);  // cut, as the last entry's slot is
    journal.KeepBackup(fat);
    WriteFileBytes(fat + ".new", B("new table"));
    RenameFile(fat + ".new", fat);
    journal.KeepBackup(created);
    WriteFileBytes(created, B("fresh"));
    EXPECT_TRUE(journal.ChangesGame());
    EXPECT_TRUE(journal.Covers(archive, 4000, 2000));
    EXPECT_TRUE(journal.Covers(archive, 4100, 5000));  // the old file ended at 5000
    EXPECT_FALSE(journal.Covers(archive, 50, 100));
  }
  // Read back by the layout: version 5 and a salt, every record's check as
  // described, and the first old bytes kept are the first 100 of the archive.
  const Bytes written = ReadFileBytes(dir.File("j"));
  ASSERT_GE(written.size(), 16u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 8),
            TByteBuilder().Text("KFSJ").U32le(5).Get());
  const uint64_t salt = U64At(written, 8);
  EXPECT_NE(salt, 0u);
  std::vector<uint8_t> kinds;
  for (size_t at = 16; at < written.size();) {
    ASSERT_GE(written.size() - at, 9u);
    const uint8_t kind = written[at];
    const uint32_t size = written[at + 1] | written[at + 2] << 8 | written[at + 3] << 16 |
                          static_cast<uint32_t>(written[at + 4]) << 24;
    ASSERT_GE(written.size() - at - 9, size);
    const Bytes payload(written.begin() + at + 5, written.begin() + at + 5 + size);
    const size_t c = at + 5 + size;
    const uint32_t check = written[c] | written[c + 1] << 8 | written[c + 2] << 16 |
                           static_cast<uint32_t>(written[c + 3]) << 24;
    EXPECT_EQ(check, FourLanes(kind, payload, salt)) << "record " << kinds.size();
    if (kind == 5 && std::count(kinds.begin(), kinds.end(), 5) == 0) {
      const size_t bytesAt = 4 + archive.size() + 8;
      ASSERT_EQ(payload.size(), bytesAt + 100);
      EXPECT_EQ(Bytes(payload.begin() + bytesAt, payload.end()),
                Bytes(old.begin(), old.begin() + 100));
    }
    kinds.push_back(kind);
    at = c + 4;
  }
  EXPECT_EQ(kinds.front(), 1);  // started
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 5), 2);
  EXPECT_EQ(RecoverJournal(dir.File("j")).Outcome, TRecoveryOutcome::RolledBack);
  EXPECT_EQ(ReadFileBytes(archive), old);
  EXPECT_EQ(ReadFileBytes(fat), B("old table"));
  EXPECT_FALSE(FileExists(created));
  EXPECT_FALSE(FileExists(BackupName(fat)));
}

// Blocks of zero bytes (4 KiB from each 1 MiB piece's start) are kept by
// their length, the rest as bytes; the rollback puts both back. A stretch
// of zeros longer than a piece is no journal of this program's.
TEST(Journal, ZeroStretchesAreKeptByTheirLength) {
  TScratchDir dir;
  const std::string file = dir.File("a.big");
  Bytes old = test::RandomBytes(4096, 1);
  old.resize(old.size() + 3 * 4096 + 100, 0);
  const Bytes middle = test::RandomBytes(5000, 2);
  old.insert(old.end(), middle.begin(), middle.end());
  old.resize(old.size() + (2 << 20), 0);
  const Bytes tail = test::RandomBytes(10, 3);
  old.insert(old.end(), tail.begin(), tail.end());
  ASSERT_EQ(old.size(), 2118646u);
  WriteFileBytes(file, old);
  {
    TJournal journal(dir.File("j"));
    TFileStream stream(file, TFileMode::OpenReadWrite);
    journal.SaveRanges(file, stream, {{0, static_cast<int64_t>(old.size())}});
    stream.Seek(0);
    stream.Write(Bytes(old.size() + 7, 0xAB));
  }
  // Kind, offset and length of every record of old bytes, in order.
  std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> kept;
  const Bytes written = ReadFileBytes(dir.File("j"));
  const size_t nameBytes = 4 + file.size();
  auto u64 = [&written](size_t at) { return U64At(written, at); };
  for (size_t at = 16; at + 9 <= written.size();) {
    const uint8_t kind = written[at];
    const size_t size = static_cast<size_t>(u64(at + 1) & 0xFFFFFFFF);
    const size_t payload = at + 5;
    if (kind == 5) kept.emplace_back(kind, u64(payload + nameBytes), size - nameBytes - 8);
    if (kind == 12) kept.emplace_back(kind, u64(payload + nameBytes), u64(payload + nameBytes + 8));
    at = payload + size + 4;
  }
  const std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> expected = {
      {5, 0, 4096},           {12, 4096, 12288},    {5, 16384, 8192},  {12, 24576, 1024000},
      {12, 1048576, 1048576}, {12, 2097152, 20480}, {5, 2117632, 1014}};
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(RecoverJournal(dir.File("j")).Outcome, TRecoveryOutcome::RolledBack);
  EXPECT_EQ(ReadFileBytes(file), old);

  const std::string journal = dir.File("a.big.kfsjournal");
  WriteFileBytes(journal,
                 TJournalBytes().OldSize(file, old.size()).OldZeros(file, 0, (1 << 20) + 1).Get());
  EXPECT_THROW(RecoverJournal(journal), TError);
  EXPECT_TRUE(FileExists(journal));
  EXPECT_EQ(ReadFileBytes(file), old);
}

// The final state of a file patched in place, taken from the writes as they
// pass where they cover a piece in order, and read back where they do not:
// either way its checks are those of the bytes the file holds.
TEST(Journal, FinalStateTakenFromWritesMatchesTheFile) {
  constexpr int64_t kPiece = 1 << 20;
  constexpr int64_t kSize = 3 * kPiece;
  // Kept ranges: a small one, and one of two pieces (the second shorter).
  const int64_t secondFrom = 1000;
  const int64_t secondTo = secondFrom + kPiece + kPiece / 2;
  const std::vector<TByteRange> ranges = {{0, 100}, {secondFrom, secondTo - secondFrom}};
  const std::vector<std::pair<int64_t, int64_t>> pieces = {
      {0, 100}, {secondFrom, kPiece}, {secondFrom + kPiece, kPiece / 2}};
  struct TCase {
    const char* Label;
    // Writes new bytes into the ranges through the watched stream; other is
    // a second file of the same size.
    void (*Write)(TFileStream& file, const std::string& other);
    int64_t FinalSize;
  };
  auto put = [](TFileStream& file, int64_t at, int64_t count, uint8_t value) {
    file.Seek(at);
    file.Write(Bytes(static_cast<size_t>(count), value));
  };
  static decltype(put) Put = put;
  const TCase cases[] = {
      {"in order, one write across a piece's end",
       [](TFileStream& f, const std::string&) {
         Put(f, 0, 100, 1);
         Put(f, 1000, 700000, 2);
         Put(f, 701000, 600000, 3);  // into the next piece
         Put(f, 1301000, secondTo - 1301000, 4);
       },
       kSize},
      {"parts of one write",
       [](TFileStream& f, const std::string&) {
         const Bytes a(100, 5), gap(900, 7), b(kPiece + kPiece / 2, 6);
         const std::span<const uint8_t> parts[] = {a, gap, b};
         f.Seek(0);
         f.WriteParts(parts);
       },
       kSize},
      {"out of order, twice, and in part",
       [](TFileStream& f, const std::string&) {
         Put(f, 50, 50, 8);  // the small range's second half first
         Put(f, 0, 50, 8);
         Put(f, 1000, kPiece, 9);
         Put(f, 5000, 10, 10);            // again
         Put(f, 1000 + kPiece, 100, 11);  // the rest keeps its old bytes
       },
       kSize},
      {"a copy inside the system, and a cut",
       [](TFileStream& f, const std::string& other) {
         Put(f, 0, 100, 12);
         TFileStream source(other, TFileMode::OpenRead);
         f.Seek(1000);
         f.CopyFrom(source, 0, kPiece);
         f.SetSize(secondFrom + kPiece + 1234);
       },
       secondFrom + kPiece + 1234},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TScratchDir dir;
    const std::string file = dir.File("a.big");
    const std::string other = dir.File("b.big");
    WriteFileBytes(file, test::RandomBytes(kSize, 1));
    WriteFileBytes(other, test::RandomBytes(kSize, 2));
    {
      TJournal journal(dir.File("j"));
      TFileStream stream(file, TFileMode::OpenReadWrite);
      journal.SaveRanges(file, stream, ranges);
      auto watch = journal.WatchWrites(file, stream);
      c.Write(stream, other);
      journal.NoteFinalState(file, &stream, watch.get());
      journal.Flush();
    }
    const Bytes now = ReadFileBytes(file);
    ASSERT_EQ(static_cast<int64_t>(now.size()), c.FinalSize);
    TByteBuilder payload;
    payload.U32le(file.size()).Text(file).U32le(now.size()).U32le(0);
    TByteBuilder list;
    uint32_t count = 0;
    for (const auto& [offset, length] : pieces) {
      const int64_t end = std::min<int64_t>(offset + length, c.FinalSize);
      if (end <= offset) continue;
      ++count;
      const Bytes bytes(now.begin() + offset, now.begin() + end);
      list.U32le(static_cast<uint32_t>(offset)).U32le(0);
      list.U32le(static_cast<uint32_t>(end - offset)).U32le(0).U32le(FourLanes(0, bytes));
    }
    Bytes expected = payload.U32le(count).Get();
    const Bytes listed = list.Get();
    expected.insert(expected.end(), listed.begin(), listed.end());
    Bytes record = TByteBuilder().U8(10).U32le(expected.size()).Get();
    record.insert(record.end(), expected.begin(), expected.end());
    const Bytes journal = ReadFileBytes(dir.File("j"));
    const Bytes check = TByteBuilder().U32le(FourLanes(10, expected, U64At(journal, 8))).Get();
    record.insert(record.end(), check.begin(), check.end());
    ASSERT_GE(journal.size(), record.size());
    EXPECT_TRUE(std::equal(record.begin(), record.end(), journal.end() - record.size()));
  }
}

TEST(Journal, CommitLeavesTheNewFilesAndNothingElse) {
  TScratchDir dir;
  const std::string header = dir.File("a.bh");
  const std::string temp = dir.File("~fsc0_0");
  const std::string table = dir.File("fifa.fat");
  WriteFileBytes(table, B("old table"));
  WriteFileBytes(header, B("old"));
  TJournal journal(dir.File("j"));
  journal.NoteTemporary(temp);
  WriteFileBytes(temp, B("prepared"));
  {
    auto beside = journal.NewTemporaryBeside(table);
    EXPECT_EQ(beside->FileName(), table + ".~tmp");
  }
  journal.KeepBackup(header, true);  // moved away: the new file is written anew
  EXPECT_FALSE(FileExists(header));
  WriteFileBytes(header, B("new"));
  journal.Commit();
  EXPECT_EQ(ReadFileBytes(header), B("new"));
  EXPECT_FALSE(FileExists(BackupName(header)));
  EXPECT_FALSE(FileExists(temp));
  EXPECT_FALSE(FileExists(table + ".~tmp"));
  EXPECT_FALSE(FileExists(dir.File("j")));
}

// A committed journal becomes the spare and the next run's journal is
// written over it. Run B's records lie exactly where run A's first ones
// did, so A's later records (its second range, its commit) follow B's
// whole: recovery must end at B's, neither undoing A's second range nor
// taking B for committed.
TEST(Journal, ASpareIsWrittenOverAndItsEarlierRecordsAreNeverRecovered) {
  TScratchDir dir;
  const std::string archive = dir.File("a.big");
  const std::string name = dir.File("fifa.fat.kfsjournal");
  const std::string spare = dir.File("fifa.fat.kfsspare");
  const Bytes old = test::RandomBytes(3000, 3);
  WriteFileBytes(archive, old);
  Bytes afterA = old;
  {
    TJournal a(name);
    a.UseSpare(spare);
    TFileStream file(archive, TFileMode::OpenReadWrite);
    for (const int64_t at : {0, 1000}) {
      a.SaveRanges(archive, file, {{at, 100}});
      file.Seek(at);
      file.Write(Bytes(100, 0xA1));
      std::fill_n(afterA.begin() + at, 100, 0xA1);
    }
    a.Commit();
  }
  EXPECT_FALSE(FileExists(name));
  ASSERT_TRUE(FileExists(spare));
  const Bytes spareBytes = ReadFileBytes(spare);
  EXPECT_EQ(ReadFileBytes(archive), afterA);
  {
    TJournal b(name);
    b.UseSpare(spare);
    TFileStream file(archive, TFileMode::OpenReadWrite);
    b.SaveRanges(archive, file, {{0, 100}});
    EXPECT_FALSE(FileExists(spare));
    file.Seek(0);
    file.Write(Bytes(100, 0xB2));
    // Stopped here: no commit.
  }
  const Bytes reused = ReadFileBytes(name);
  ASSERT_EQ(reused.size(), spareBytes.size());
  // Only the head changed before B's first record: the rest is A's.
  EXPECT_EQ(Bytes(reused.begin(), reused.begin() + 8),
            Bytes(spareBytes.begin(), spareBytes.begin() + 8));
  EXPECT_NE(U64At(reused, 8), U64At(spareBytes, 8));
  EXPECT_EQ(RecoverJournal(name).Outcome, TRecoveryOutcome::RolledBack);
  EXPECT_EQ(ReadFileBytes(archive), afterA);
}

// Records under another salt (an earlier run's, behind the records of a
// journal written over a spare) end the journal, even whole and well
// checked for their own salt.
TEST(Journal, RecordsUnderAnotherSaltEndTheJournal) {
  TScratchDir dir;
  const std::string file = dir.File("a.big");
  WriteFileBytes(file, B("XXXXXX"));
  const Bytes own = TJournalBytes(5, 0x1111).Started("d").OldBytes(file, 0, "ab").Get();
  const Bytes earlier = TJournalBytes(5, 0x2222)
                            .Started("d")
                            .OldBytes(file, 0, "ab")
                            .OldBytes(file, 2, "cd")
                            .Committed()
                            .Get();
  ASSERT_GT(earlier.size(), own.size());
  Bytes journal = own;
  journal.insert(journal.end(), earlier.begin() + static_cast<ptrdiff_t>(own.size()),
                 earlier.end());
  WriteFileBytes(dir.File("a.big.kfsjournal"), journal);
  EXPECT_FALSE(InspectJournal(dir.File("a.big.kfsjournal")).Committed);
  EXPECT_EQ(RecoverJournal(dir.File("a.big.kfsjournal")).Outcome, TRecoveryOutcome::RolledBack);
  EXPECT_EQ(ReadFileBytes(file), B("abXXXX"));
}

// The spare is cut to its most; with one there already the journal goes;
// a journal kept after the commit holds its own records only.
TEST(Journal, TheSpareIsCutAndAKeptJournalHoldsOnlyItsOwnRecords) {
  TScratchDir dir;
  const std::string archive = dir.File("a.big");
  const std::string name = dir.File("fifa.fat.kfsjournal");
  const std::string spare = dir.File("fifa.fat.kfsspare");
  const std::string kept = dir.File("kept");
  WriteFileBytes(archive, test::RandomBytes(5000, 4));
  auto run = [&](int64_t length, int64_t maxSpare, const TJournal::TKeepAfterCommit& keep) {
    TJournal j(name);
    j.UseSpare(spare, maxSpare);
    TFileStream file(archive, TFileMode::OpenReadWrite);
    j.SaveRanges(archive, file, {{0, length}});
    file.Seek(0);
    file.Write(Bytes(static_cast<size_t>(length), 0x33));
    j.Commit(keep);
  };
  run(4000, 2000, {});
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(ReadFileBytes(spare).size(), 2000u);
  // Taken and given back whole: short runs leave the spare's size alone.
  run(10, 1 << 20, {});
  EXPECT_EQ(ReadFileBytes(spare).size(), 2000u);
  run(10, 1 << 20, [&](const std::string& journal, const std::vector<std::string>&) {
    RenameFile(journal, kept);
  });
  EXPECT_FALSE(FileExists(spare));
  const TJournalRun keptRun = ReadJournalRun(kept);
  EXPECT_TRUE(keptRun.Committed);
  ASSERT_EQ(keptRun.Steps.size(), 2u);  // its old size and its ten old bytes
  EXPECT_EQ(keptRun.Steps[1].Bytes.size(), 10u);
  const Bytes keptBytes = ReadFileBytes(kept);
  EXPECT_LT(keptBytes.size(), 2000u);  // the spare it was written over: 2000
  // A spare too short to hold a head is not taken, and stays as it is;
  // the run's journal goes.
  WriteFileBytes(spare, B("spare of before"));
  run(3000, 1 << 20, {});
  EXPECT_EQ(ReadFileBytes(spare), B("spare of before"));
  EXPECT_FALSE(FileExists(name));
}

TEST(RunLock, OneHolderAtATimeAndTheLockFileGoesWithIt) {
  TScratchDir dir;
  const std::string name = dir.File("fifa.fat.kfslock");
  {
    auto first = TRunLock::TryAcquire(name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TRunLock::TryAcquire(name), nullptr);
    EXPECT_THROW(TTransaction(dir.File("fifa.fat"), "C:/Game", nullptr), TError);
    try {
      TTransaction second(dir.File("fifa.fat"), "C:/Game", nullptr);
    } catch (const TError& e) {
      EXPECT_STREQ(e.Message(), "C:/Game is in use by another run of kelofs");
    }
  }
  EXPECT_FALSE(FileExists(name));
  auto again = TRunLock::TryAcquire(name);
  EXPECT_NE(again, nullptr);
}

}  // namespace
}  // namespace kelofs
