/*
 * Checks a game's file system, or a single archive, by reading only. Each problem becomes a place,
 * an entry, what is wrong and what to run, and is collected in a TVerifyResult together with the
 * counts its summary reports. TChecker holds the checks both cases share: leftover journals and
 * undo records, an archive's directory, a .bh header file against that directory, and, in a full
 * check, decoding every compressed entry and parsing every FSH image on a worker pool.
 * TFileSystemCheck loads the FAT, opens every archive it names, and works out the entry a rebuild
 * would record for each archive file. It then compares the table's form, its entries and the
 * header files against that. VerifyFileSystem and VerifyArchive are the entry points, and
 * ProblemLine and Summary turn a result into text.
 */
#include "fs/kfs_verify.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

#include "base/ascii_text.h"
#include "base/byte_fields.h"
#include "base/worker_pool.h"
#include "codec/fsh_image.h"
#include "codec/refpack.h"
#include "durable/journal.h"
#include "durable/transaction.h"
#include "durable/undo_record.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "fs/fat_rules.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/stream.h"
#include "script/paths.h"

namespace kelofs {

namespace {

// The advice given with every problem that a rerun with the repair option rewrites away.
constexpr const char* kRunFix = "run -fix";
// A .bh file: "BINF", size (little-endian), count and size (big-endian),
// then offset and size (big-endian) per entry.
constexpr size_t kHeaderFileHead = 16;
// Each record is an offset and a size of four bytes each.
constexpr size_t kHeaderFileRecord = 8;
// Entries larger than this are not read into memory to be decoded: no
// compressed block or image of these games comes near it.
constexpr int64_t kMaxDecodedEntry = int64_t{256} << 20;
// Stored bytes of the entries one worker checks in one go.
constexpr size_t kBatchBytes = size_t{1} << 20;

// Upper-case hex with no prefix or padding: 255 gives "FF".
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIX64, value);
  return text;
}

// Bytes 0x20 to 0x7E pass through and every other byte becomes \xNN, so a tab shows as "\x09" and
// a name cannot break the line it is put in.
std::string Shown(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", b);
      text += escape;
    }
  }
  return text;
}

// Only a final y changes: 1 gives "1 entry", 3 gives "3 entries", 0 gives "0 entries" and
// "journal" gives "journals".
std::string Counted(size_t n, const std::string& what) {
  if (n == 1) return "1 " + what;
  return std::to_string(n) + " " +
         (what.ends_with("y") ? what.substr(0, what.size() - 1) + "ies" : what + "s");
}

// Uses the same printable range as Shown; an empty name counts as ASCII.
bool IsAsciiName(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

// "c.FSH" ends with ".fsh"; an ending longer than the text gives false.
bool EndsWithIgnoreCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         SameAsciiIgnoreCase(std::string_view(text).substr(text.size() - end.size()), end);
}

// Only appends to a result owned by the caller, which must outlive the checker.
class TChecker {
 public:
  explicit TChecker(TVerifyResult& result) : result_(result) {}

  // The subject stays empty for problems that concern a whole file rather than one entry.
  void Add(std::string where, std::string entry, std::string what, std::string toDo,
           TVerifySubject subject = {}) {
    result_.Problems.push_back(
        {std::move(where), std::move(entry), std::move(what), std::move(toDo), subject});
  }

  // Every journal in folder, read and never acted on.
  void Journals(const std::string& folder, const std::string& recoverPath) {
    // Each journal found yields exactly one problem line, chosen by whether it is damaged,
    // committed or neither.
    for (const std::string& anchor : AnchorsIn(folder, false)) {
      const std::string journal = JournalFileName(anchor);
      const std::string shown = ExtractFileName(journal);
      ++result_.Journals;
      TJournalInspection look;
      // A journal that cannot be inspected counts as damaged, so the check reports it and goes on.
      try {
        look = InspectJournal(journal);
      } catch (const TError& e) {
        look.Damage = e.Message();
      }
      // recoverPath is what the suggested command names: the root for a file system, the archive's
      // path for a lone archive.
      const std::string recover = "run -recover " + recoverPath;
      if (!look.Damage.empty()) {
        Add(shown, "", "a stopped run left a damaged journal (" + look.Damage + ")",
            "recovery refuses it: check the game against a copy before removing it");
      } else if (look.Committed) {
        Add(shown, "", "a stopped run" + Started(look) + " committed and left its journal",
            recover + " to clear up after it");
      } else {
        Add(shown, "", "a stopped run" + Started(look) + " left its changes half made", recover);
      }
    }
  }

  // The undo history of anchor, read and never acted on: a record that a
  // stopped run did not finish keeping, or one that lost a file.
  void UndoRecords(const std::string& anchor) {
    const std::string shown = ExtractFileName(UndoFolderName(anchor));
    // A stopped undo holds its record's files aside until its journal is
    // finished: the journal's line already says what to run.
    const bool pending = FileExists(JournalFileName(anchor));
    // Records are still counted while a journal is pending; only their problem lines are left out.
    for (const TUndoRecord& record : ListUndoRecords(anchor)) {
      ++result_.UndoRecords;
      if (pending) continue;
      const std::string entry = "record " + std::to_string(record.Number);
      const std::string toDo = "it cannot be undone; the next run that changes the game removes it";
      // A record that is neither unfinished nor damaged adds no line.
      if (record.State == TUndoRecordState::Unfinished)
        Add(shown, entry, "a run stopped while keeping this undo record (" + record.Problem + ")",
            toDo);
      else if (record.State == TUndoRecordState::Damaged)
        Add(shown, entry,
            "the undo record of the run of " + record.Date + " is damaged (" + record.Problem + ")",
            toDo);
    }
  }

  // The directory of an open archive (number archive of the listing):
  // overlaps, data beyond the file, names that are not ASCII.
  void Directory(const std::string& where, TkeloBIG& big, int64_t archive) {
    const std::vector<TBigEntry>& entries = big.Entries();
    const int64_t fileSize = big.Stream ? big.Stream->Size() : 0;
    std::vector<size_t> order;
    order.reserve(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      const TBigEntry& entry = entries[e];
      const TVerifySubject at{archive, static_cast<int64_t>(e)};
      // Names are checked before the size test, so an empty entry's name is reported too.
      if (!IsAsciiName(entry.Name))
        Add(where, entry.Name, "the name is not ASCII", "give it an ASCII name (-e, -del, -a)", at);
      // Entries of size zero or less take no bytes and stay out of the overlap and bounds checks.
      if (entry.Size <= 0) continue;
      order.push_back(e);
      if (entry.Offset < big.HeaderSize)
        Add(where, entry.Name,
            "its data at " + std::to_string(entry.Offset) +
                " overlaps the directory (which ends at " + std::to_string(big.HeaderSize) + ")",
            "restore the archive from a copy", at);
      // 100 bytes at 950 in a 1000-byte file ends at 1050 and is reported.
      if (entry.Offset + entry.Size > fileSize)
        Add(where, entry.Name,
            "its data (" + std::to_string(entry.Size) + " bytes at " +
                std::to_string(entry.Offset) + ") runs past the end of the file (" +
                std::to_string(fileSize) + " bytes)",
            "restore the archive from a copy", at);
    }
    // Stable, so entries at the same offset keep their directory order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].Offset < entries[b].Offset; });
    // Against the entry reaching furthest so far: one large entry can
    // cover several that follow it.
    for (size_t k = 1, reach = order.empty() ? 0 : order[0]; k < order.size(); ++k) {
      // reach is the directory index of the entry ending furthest so far: with A at 100 of 500
      // bytes, B at 200 of 50 and C at 300 of 10, B overlaps A, reach stays on A, and C is then
      // compared to A and overlaps too.
      const TBigEntry& before = entries[reach];
      const TBigEntry& after = entries[order[k]];
      if (before.Offset + before.Size > after.Offset)
        Add(where, after.Name, "its data overlaps that of " + Shown(before.Name),
            "replace one of them (-r) or restore the archive from a copy",
            {archive, static_cast<int64_t>(order[k])});
      // reach moves only to an entry that ends further out than the current one.
      if (after.Offset + after.Size > before.Offset + before.Size) reach = order[k];
    }
    // Every entry counts, including empty ones.
    result_.Entries += static_cast<int64_t>(entries.size());
  }

  // The header file headerPath against the directory of big.
  void HeaderFile(const std::string& where, const std::string& headerPath, TkeloBIG& big,
                  int64_t archive) {
    // Counted before any comparison, so header files that fail count too.
    ++result_.HeaderFiles;
    const std::vector<TBigEntry>& entries = big.Entries();
    // 16 bytes of head plus 8 per entry: 3 entries make 40.
    const size_t expectedSize = kHeaderFileHead + kHeaderFileRecord * entries.size();
    std::vector<uint8_t> bytes;
    {
      // Opened in its own block, so the file is closed again before the bytes are compared.
      TFileStream file(headerPath, TFileMode::OpenRead, TShareMode::DenyNone);
      // A size mismatch gives one line and stops, since the records would not line up.
      if (file.Size() != static_cast<int64_t>(expectedSize)) {
        Add(where, "",
            "holds " + std::to_string(file.Size()) + " bytes, the directory of " +
                ExtractFileName(big.FileName) + " (" + Counted(entries.size(), "entry") +
                ") makes " + std::to_string(expectedSize),
            kRunFix);
        return;
      }
      bytes = ReadRemainder(file);
    }
    // Catches a read that returns fewer bytes than the size promised.
    if (bytes.size() != expectedSize) {
      Add(where, "", "cannot be read whole", kRunFix);
      return;
    }
    const auto size32 = static_cast<uint32_t>(expectedSize);
    // The head must be "BINF", the file size little-endian, then the entry count and the size
    // again big-endian.
    if (std::string(bytes.begin(), bytes.begin() + 4) != "BINF" || ReadU32le(bytes, 4) != size32 ||
        ReadU32be(bytes, 8) != entries.size() || ReadU32be(bytes, 12) != size32) {
      Add(where, "", "its head is not that of a header file of " + Counted(entries.size(), "entry"),
          kRunFix);
      return;
    }
    // Records are matched to directory entries by position, so the order must agree as well as the
    // values.
    for (size_t e = 0; e < entries.size(); ++e) {
      const size_t at = kHeaderFileHead + kHeaderFileRecord * e;
      const uint32_t offset = ReadU32be(bytes, at);
      const uint32_t size = ReadU32be(bytes, at + 4);
      if (offset == entries[e].Offset && size == entries[e].Size) continue;
      Add(where, entries[e].Name,
          "records " + std::to_string(size) + " bytes at " + std::to_string(offset) + ", " +
              ExtractFileName(big.FileName) + " holds " + std::to_string(entries[e].Size) +
              " bytes at " + std::to_string(entries[e].Offset),
          kRunFix, {archive, static_cast<int64_t>(e)});
      return;  // one line per file: the rest is most likely shifted too
    }
  }

  // One archive whose data the full check reads: its compressed entries
  // (flags by entry) and its FSH images.
  struct TContentSource {
    // Where is the name used in problem lines; Compressed points to one flag per directory entry
    // of Big, non-zero for compressed.
    std::string Where;
    TkeloBIG* Big = nullptr;
    const std::vector<uint8_t>* Compressed = nullptr;
    int64_t Archive = 0;  // of the listing
  };

  // Decodes every compressed entry and parses every FSH image of the
  // sources, all archives in one queue for the workers; problems are added
  // in archive and entry order. alongside (may be empty) is other checking
  // that needs no decoded byte: with more than one thread it runs on a
  // thread of its own beside the decoding, so that it costs no time of its
  // own; its problems come first either way. It may read the sources'
  // archives but not change them.
  void Contents(const std::vector<TContentSource>& sources, size_t threads,
                const std::function<void()>& alongside = {}) {
    // One entry to read; Error is set by the worker that decodes it and read only when the entry's
    // batch finishes.
    struct TItem {
      size_t Source = 0;
      size_t Entry = 0;
      bool Compressed = false;
      bool Image = false;
      std::optional<std::string> Error;
    };
    std::vector<TItem> items;
    for (size_t s = 0; s < sources.size(); ++s) {
      const std::vector<TBigEntry>& entries = sources[s].Big->Entries();
      for (size_t e = 0; e < entries.size(); ++e) {
        const bool compressed = (*sources[s].Compressed)[e] != 0;
        const bool image = EndsWithIgnoreCase(entries[e].Name, ".fsh");
        // Entries that are neither compressed nor named .fsh are not read at all.
        if (!compressed && !image) continue;
        // Entries over 256 MiB are counted as too large and never read.
        if (entries[e].Size > kMaxDecodedEntry) {
          ++result_.TooLarge;
          continue;
        }
        items.push_back({s, e, compressed, image, std::nullopt});
      }
    }
    // Sizes are taken once here from the archives' own streams, before any worker starts.
    std::vector<int64_t> fileSizes;
    for (const TContentSource& source : sources)
      fileSizes.push_back(source.Big->Stream->Size());
    const TWorkerPool pool(threads);
    // Each worker reads through its own stream (on the archive of its
    // current item) and decodes into its own buffer; the archives' own
    // streams stay on this thread.
    struct TWorkerState {
      std::unique_ptr<TFileStream> Stream;
      size_t Source = 0;
      TDecodeBuffer Buffer;
      std::vector<uint8_t> Stored;
    };
    // One state per pool thread, indexed by the worker number the pool passes to Work.
    std::vector<TWorkerState> workers(pool.Threads());
    // Entries go to the workers in batches of about kBatchBytes, so that a
    // hand-off (and a worker the system keeps waiting) costs little beside
    // the decoding of many small files.
    std::vector<size_t> batchStart{0};
    // A batch ends once its stored bytes reach kBatchBytes: with 600 KiB, 600 KiB and 100 KiB, the
    // first two make one batch and batchStart becomes {0, 2, 3}; no empty batch is cut after the
    // last item.
    for (size_t k = 0, bytes = 0; k < items.size(); ++k) {
      bytes += static_cast<size_t>(sources[items[k].Source].Big->Entries()[items[k].Entry].Size);
      if (bytes >= kBatchBytes && k + 1 < items.size()) {
        batchStart.push_back(k + 1);
        bytes = 0;
      }
    }
    // The closing bound, so batch b runs from batchStart[b] up to batchStart[b + 1].
    batchStart.push_back(items.size());
    auto decode = [&](TItem& item, TWorkerState& state) {
      const TBigEntry& entry = sources[item.Source].Big->Entries()[item.Entry];
      try {
        // A worker reopens its own stream only when its next item lies in another archive than the
        // last one it read.
        if (!state.Stream || state.Source != item.Source) {
          state.Stream.reset();
          state.Stream = std::make_unique<TFileStream>(sources[item.Source].Big->Stream->FileName(),
                                                       TFileMode::OpenRead, TShareMode::DenyNone);
          state.Source = item.Source;
        }
        // Reads only what the file holds: 100 bytes at 950 in a 1000-byte file read 50, and an
        // offset past the end reads nothing; the shortened data then fails to decode and is
        // reported as such.
        const int64_t length =
            std::max<int64_t>(0, std::min(entry.Size, fileSizes[item.Source] - entry.Offset));
        std::vector<uint8_t>& bytes = state.Stored;
        bytes.resize(static_cast<size_t>(length));
        if (length > 0) {
          state.Stream->Seek(entry.Offset);
          // A short read shrinks the buffer to the bytes actually read.
          bytes.resize(state.Stream->Read(bytes.data(), bytes.size()));
        }
        std::span<const uint8_t> plain(bytes);
        // plain then points into the worker's decode buffer, which stays valid until that worker's
        // next item.
        if (item.Compressed) plain = DecompressBuffer(bytes, state.Buffer);
        if (item.Image) {
          // The image is parsed from a copy of the plain bytes held in a memory stream.
          TMemoryStream image(std::vector<uint8_t>(plain.begin(), plain.end()));
          TkeloFSH fsh;
          fsh.LoadFromStream(image);
        }
      } catch (const TError& e) {
        item.Error = e.Message();
      }
    };
    // Kept apart while alongside may still be adding its own.
    std::vector<TVerifyProblem> found;
    // Runs in Finish on the ordered side; it writes to found and the counters, never to Problems,
    // which alongside may still be adding to.
    auto report = [&](const TItem& item) {
      if (item.Compressed) ++result_.Decoded;
      if (item.Image) ++result_.Images;
      if (!item.Error) return;
      const std::string& where = sources[item.Source].Where;
      const std::string& name = sources[item.Source].Big->Entries()[item.Entry].Name;
      const TVerifySubject at{sources[item.Source].Archive, static_cast<int64_t>(item.Entry)};
      // An image error that is not about corrupt compressed data is an image problem; a compressed
      // .fsh that fails to decompress is a decoding problem.
      if (item.Image && item.Error->find("Corrupt compressed") == std::string::npos)
        found.push_back({where, name, "the FSH image does not parse (" + *item.Error + ")",
                         "replace it with a good image (-r)", at});
      else
        found.push_back({where, name, "its compressed data does not decode (" + *item.Error + ")",
                         "replace it with a good copy (-r)", at});
    };
    TOrderedWork work;
    // With no items, batchStart is {0, 0}, so the count is set to zero explicitly.
    work.Count = items.empty() ? 0 : batchStart.size() - 1;
    // Reads nothing; it only gives the pool the batch's stored byte total.
    work.Start = [&](size_t b) {
      size_t bytes = 0;
      for (size_t k = batchStart[b]; k < batchStart[b + 1]; ++k)
        bytes += static_cast<size_t>(sources[items[k].Source].Big->Entries()[items[k].Entry].Size);
      return bytes;
    };
    // A whole batch runs on one worker, using that worker's stream and buffer.
    work.Work = [&](size_t b, size_t worker) {
      for (size_t k = batchStart[b]; k < batchStart[b + 1]; ++k)
        decode(items[k], workers[worker]);
    };
    // Batches finish in order, so problems come out in archive and entry order.
    work.Finish = [&](size_t b) {
      for (size_t k = batchStart[b]; k < batchStart[b + 1]; ++k)
        report(items[k]);
    };
    // With one thread, alongside runs first on this thread and the decoding follows.
    if (alongside && pool.Threads() > 1) {
      std::exception_ptr failed;
      // An exception in alongside is caught on its thread and kept until after the join.
      std::thread beside([&] {
        try {
          alongside();
        } catch (...) {
          failed = std::current_exception();
        }
      });
      try {
        pool.RunOrdered(work);
      } catch (...) {
        // Joins before rethrowing, since destroying a joinable std::thread terminates the program;
        // a failure of alongside is then lost behind the pool's.
        beside.join();
        throw;
      }
      beside.join();
      // alongside's failure surfaces only after the decoding has finished.
      if (failed) std::rethrow_exception(failed);
    } else {
      if (alongside) alongside();
      pool.RunOrdered(work);
    }
    // Decoding problems are appended after any that alongside added.
    result_.Problems.insert(result_.Problems.end(), std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.end()));
  }

 private:
  // Empty when the journal records no start.
  static std::string Started(const TJournalInspection& look) {
    return look.Started.empty() ? std::string() : " (started " + look.Started + ")";
  }

  TVerifyResult& result_;
};

// The archive at path opened for reading alone; null after a problem line.
std::unique_ptr<TkeloBIG> OpenForReading(TChecker& check, const std::string& where,
                                         const std::string& path, const std::string& toDo) {
  auto big = std::make_unique<TkeloBIG>(path);
  // Marked read-only before Open.
  big->ReadOnly = true;
  try {
    big->Open();
  } catch (const TError& e) {
    check.Add(where, "", std::string("does not open: ") + e.Message(), toDo);
    return nullptr;
  }
  return big;
}

// What a table's keys and entries look like, and which game types make it.
struct TTableForm {
  // Defaults to the full entry width with 64-bit keys.
  uint32_t EntrySize = kFatFullEntrySize;
  uint32_t KeyBits = 64;

  bool operator==(const TTableForm&) const = default;
  std::string Text() const {
    return std::to_string(KeyBits) + "-bit keys in " + std::to_string(EntrySize) + "-byte entries";
  }
};

// The compact width means 32-bit keys; any other width means 64-bit keys.
TTableForm FormOfGame(const std::string& codename) {
  const uint32_t width = FatEntrySize(codename);
  return {width, width == kFatCompactEntrySize ? 32u : 64u};
}

// The game types (with a file system) whose tables have this form, or,
// when none has, those whose keys have its width.
std::string GamesUsing(const TGameArray& games, const TTableForm& form) {
  std::string byForm, byKeys;
  for (const TGame& game : games) {
    // Game types without a FAT file name are skipped.
    if (game.FatFileName.empty()) continue;
    const TTableForm own = FormOfGame(game.Codename);
    if (own == form) byForm += (byForm.empty() ? "" : ", ") + game.Codename;
    if (own.KeyBits == form.KeyBits) byKeys += (byKeys.empty() ? "" : ", ") + game.Codename;
  }
  // Exact form matches win over key-width matches; with neither, the text says no configured type
  // uses the form.
  if (!byForm.empty()) return "the form of a table for " + byForm;
  if (!byKeys.empty()) return "keys made for " + byKeys;
  return "a form no configured game type uses";
}

// One archive entry as a rebuild would record it.
struct TExpected {
  // Big and Index locate the archive entry; Rule is the FAT exception that applied to it, or null
  // when none did.
  size_t Big = 0;
  size_t Index = 0;
  TFatEntry Entry;
  const TFatException* Rule = nullptr;
};

// Archive 2, entry 5 gives 0x200000005; pairs stay distinct while the index fits in 32 bits.
uint64_t Position(uint64_t big, uint64_t index) {
  return (big << 32) | index;
}

// Keeps references to the game, the game list and the result, all of which must outlive Run.
class TFileSystemCheck {
 public:
  TFileSystemCheck(const std::string& rootDir, const std::string& fatFileName, const TGame& game,
                   const TGameArray& games, const TVerifyOptions& options, TVerifyResult& result)
      : root_(rootDir),
        fatName_(fatFileName),
        game_(game),
        games_(games),
        options_(options),
        result_(result),
        check_(result) {}

  // The order matters: BuildExpected needs the open archives, CheckForm may rekey what
  // BuildExpected made, and CompareTable reads those keys.
  void Run() {
    result_.FileSystem = true;
    result_.Full = options_.Full;
    // Journals and undo records are checked first, so they are reported even when the FAT does not
    // load.
    check_.Journals(root_, root_);
    check_.UndoRecords(root_ + fatName_);
    TkeloFAT fat(root_ + fatName_, game_.Codename);
    try {
      fat.LoadFromFile();
    } catch (const TError& e) {
      // An unreadable FAT gives one line and ends the check.
      check_.Add(fatName_, "", e.Message(), "restore the game's own " + fatName_);
      return;
    }
    result_.FatRead = true;
    result_.FatEntrySize = fat.EntrySize;
    result_.FatEntries = fat.Count();
    if (options_.List) result_.FatTable = fat.Entries();
    RecordedCount(fat);
    OpenArchives(fat);
    BuildExpected(fat);
    // Reads only the FAT, directories and header files, never entry data, which is what lets a
    // full check run it beside the decoding.
    const auto structure = [&] {
      CheckForm(fat);
      CompareTable(fat);
      HeaderFiles(fat);
    };
    if (!options_.Full) {
      structure();
      return;
    }
    std::vector<TChecker::TContentSource> sources;
    for (size_t i = 0; i < bigs_.size(); ++i)
      if (bigs_[i])
        sources.push_back(
            {fat.Names()[i], bigs_[i].get(), &compressed_[i], static_cast<int64_t>(i)});
    // In a full check the structure checks run as alongside, so their problems come before the
    // decoding problems.
    check_.Contents(sources, options_.Threads, structure);
  }

 private:
  // The count in the table's head against the entries its size holds.
  void RecordedCount(const TkeloFAT& fat) {
    TFileStream file(root_ + fatName_, TFileMode::OpenRead, TShareMode::DenyNone);
    // The count sits at 20 bytes plus 16 per archive name, e.g. offset 84 with 4 names; a short
    // read reports nothing.
    const int64_t at = 20 + int64_t{16} * fat.NameCount();
    uint8_t count[4] = {};
    file.Seek(at);
    if (file.Read(count, sizeof count) != sizeof count) return;
    const uint32_t recorded = ReadU32le(std::span<const uint8_t>(count), 0);
    if (recorded != fat.Count())
      check_.Add(fatName_, "",
                 "its head records " + std::to_string(recorded) + " entries, the file holds " +
                     std::to_string(fat.Count()),
                 kRunFix);
  }

  void OpenArchives(const TkeloFAT& fat) {
    const size_t names = fat.NameCount();
    bigs_.resize(names);
    if (options_.List) result_.Listing.resize(names);
    std::vector<int64_t> listed(names, 0);
    // Entries whose archive number lies past the names are left out here; CompareTable reports
    // them.
    for (const TFatEntry& entry : fat.Entries())
      if (entry.BigNumber < names) ++listed[entry.BigNumber];
    for (size_t i = 0; i < names; ++i) {
      const std::string& name = fat.Names()[i];
      if (options_.List) result_.Listing[i].Name = name;
      // An empty name leaves its slot null.
      if (name.empty()) continue;
      const std::string files = std::to_string(listed[i]) + " file" + (listed[i] == 1 ? "" : "s");
      // A missing archive is a problem only if the FAT lists files in it.
      if (!FileExists(root_ + name)) {
        if (listed[i] > 0)
          check_.Add(name, "", "is missing, and " + fatName_ + " lists " + files + " in it",
                     "restore the archive, or run -fix to drop its files from the game");
        continue;
      }
      bigs_[i] = OpenForReading(
          check_, name, root_ + name,
          "restore the archive from a copy (" + fatName_ + " lists " + files + " in it)");
      // A failed open leaves the slot null; that archive is skipped by every later check.
      if (!bigs_[i]) continue;
      ++result_.Archives;
      if (options_.List) {
        result_.Listing[i].Opened = true;
        result_.Listing[i].WholeCompressed = bigs_[i]->WasCompressed;
      }
      check_.Directory(name, *bigs_[i], static_cast<int64_t>(i));
    }
  }

  // What RebuildFat would write, entry by entry, in the game's key width.
  void BuildExpected(const TkeloFAT& fat) {
    const TFatRules rules(game_.FatExceptions);
    const uint8_t keySize = FatEntrySize(game_.Codename);
    compressed_.resize(bigs_.size());
    for (size_t i = 0; i < bigs_.size(); ++i) {
      TkeloBIG* big = bigs_[i].get();
      if (!big) continue;
      // Flags exist in entry order for each open archive; slots of archives that did not open stay
      // empty.
      compressed_[i].resize(big->Entries().size());
      const std::vector<TFatEntry> entries = big->MakeFatEntries(keySize);
      for (size_t e = 0; e < entries.size(); ++e) {
        TExpected x{i, e, entries[e], nullptr};
        compressed_[i][e] = x.Entry.Compressed;
        const TBigEntry& bigEntry = big->Entries()[e];
        if (options_.List)
          result_.Listing[i].Entries.push_back(
              {bigEntry.Name, bigEntry.Size, entries[e].Size, entries[e].Compressed != 0});
        // A rule may change the entry's size and compression; the rule returned is named later in
        // the problem text.
        x.Rule = rules.Apply(bigEntry.Name, x.Entry, bigEntry.Size);
        // The archive index is stored in 8 bits, as a FAT entry holds it.
        x.Entry.BigNumber = static_cast<uint8_t>(i);
        // As the table saves it: a compact table keeps the low half.
        if (fat.EntrySize == kFatCompactEntrySize) x.Entry.Key &= 0xFFFFFFFFu;
        expected_.push_back(x);
      }
    }
  }

  // The table's form against the game type's. Keys of the other width are
  // reported here once, and compared below in the width they were made in.
  void CheckForm(const TkeloFAT& fat) {
    const TTableForm wanted = FormOfGame(game_.Codename);
    TTableForm found{fat.EntrySize, fat.EntrySize == kFatCompactEntrySize ? 32u : 64u};
    // A 64-bit table where no key has upper bits, while at least one archive name's full key does,
    // is taken to hold 32-bit keys in full-width entries.
    if (found.KeyBits == 64 && !fat.Entries().empty()) {
      // Keys made for a compact table have no upper half; a name's full
      // key seldom lacks one.
      const bool anyUpper = std::any_of(fat.Entries().begin(), fat.Entries().end(),
                                        [](const TFatEntry& e) { return (e.Key >> 32) != 0; });
      if (!anyUpper && std::any_of(expected_.begin(), expected_.end(), [this](const TExpected& x) {
            return (FatFileKey(NameOf(x), kFatFullEntrySize) >> 32) != 0;
          }))
        found.KeyBits = 32;
    }
    if (found == wanted) return;
    const std::string what = "holds " + found.Text() + ", " + GamesUsing(games_, found) +
                             "; the game type " + game_.Codename + " uses " + wanted.Text();
    // Advice depends on whether only the keys differ or the entry width differs too.
    const std::string toDo =
        found.EntrySize == wanted.EntrySize
            ? "if the game is " + game_.Codename + ", run -fix -gametype=" + game_.Codename +
                  "; otherwise check it with the -gametype of the game it is"
            : "check it with the -gametype of the game it is; -fix keeps a table's entry width, "
              "so restore the game's own " +
                  fatName_ + " if it is " + game_.Codename;
    check_.Add(fatName_, "", what, toDo);
    // Expected keys are remade in the width found, so the entry comparison does not report every
    // entry again for this one difference.
    if (found.KeyBits != wanted.KeyBits) {
      const uint32_t width = found.KeyBits == 32 ? kFatCompactEntrySize : kFatFullEntrySize;
      for (TExpected& x : expected_) {
        x.Entry.Key = FatFileKey(NameOf(x), width);
        if (fat.EntrySize == kFatCompactEntrySize) x.Entry.Key &= 0xFFFFFFFFu;
      }
    }
  }

  // -1 marks that no particular FAT entry is named.
  static TVerifySubject Disagreeing(const TExpected& x) {
    return {static_cast<int64_t>(x.Big), static_cast<int64_t>(x.Index), -1,
            TFatAgreement::Disagrees};
  }

  const std::string& NameOf(const TExpected& x) const {
    return bigs_[x.Big]->Entries()[x.Index].Name;
  }
  std::string Where(size_t big, const TkeloFAT& fat) const { return fat.Names()[big]; }

  // Three passes: index the table by key and by position, report table entries pointing nowhere,
  // then find archive names sharing a key before comparing each entry.
  void CompareTable(const TkeloFAT& fat) {
    const TFatEntryAr& actual = fat.Entries();
    // Lowest index and number of entries of every key and position.
    std::unordered_map<uint64_t, std::pair<size_t, size_t>> byKey, byPosition;
    for (size_t k = 0; k < actual.size(); ++k) {
      // try_emplace keeps the first index and the count grows each time: a key at entries 4 and 9
      // maps to (4, 2).
      auto& key = byKey.try_emplace(actual[k].Key, k, 0).first->second;
      ++key.second;
      auto& at = byPosition.try_emplace(Position(actual[k].BigNumber, actual[k].FileIndex), k, 0)
                     .first->second;
      ++at.second;
    }
    // Entries of the table that point nowhere.
    for (size_t k = 0; k < actual.size(); ++k) {
      const TFatEntry& entry = actual[k];
      // Either the archive number lies past the names or its name slot is empty.
      if (entry.BigNumber >= bigs_.size() || fat.Names()[entry.BigNumber].empty()) {
        check_.Add(fatName_, "entry " + std::to_string(k),
                   "points to archive number " + std::to_string(entry.BigNumber) +
                       ", which the table does not name",
                   kRunFix, {-1, -1, static_cast<int64_t>(k), TFatAgreement::FatOnly});
        continue;
      }
      const TkeloBIG* big = bigs_[entry.BigNumber].get();
      // The index is checked only against archives that opened.
      if (big && entry.FileIndex >= big->Entries().size())
        check_.Add(fatName_, "entry " + std::to_string(k),
                   "points to entry " + std::to_string(entry.FileIndex) + " of " +
                       fat.Names()[entry.BigNumber] + ", which has " +
                       std::to_string(big->Entries().size()),
                   kRunFix, {entry.BigNumber, -1, static_cast<int64_t>(k), TFatAgreement::FatOnly});
    }
    // Names the archives hold twice, or whose keys collide.
    std::unordered_map<uint64_t, size_t> firstOfKey;
    // The first archive entry of a key, in archive and entry order, is the one the game finds;
    // later ones are marked shadowed.
    std::vector<bool> shadowed(expected_.size(), false);
    for (size_t n = 0; n < expected_.size(); ++n) {
      const TExpected& x = expected_[n];
      // Counts every archive entry of each key, shadowed ones included; CompareEntry reads it.
      ++keyCount_[x.Entry.Key];
      const auto [it, fresh] = firstOfKey.try_emplace(x.Entry.Key, n);
      if (fresh) continue;
      shadowed[n] = true;
      const TExpected& first = expected_[it->second];
      const std::string where = Where(x.Big, fat);
      // The same name in two archives and two names with one key get different lines.
      if (NameOf(first) == NameOf(x))
        check_.Add(where, NameOf(x),
                   "is also in " + Where(first.Big, fat) + "; the game finds only the first",
                   "delete the copy the game does not use (-del)", Disagreeing(x));
      else
        check_.Add(where, NameOf(x),
                   "has the key " + Hex(x.Entry.Key) + " of " + Shown(NameOf(first)) + " in " +
                       Where(first.Big, fat) + "; the game finds only one of them",
                   "rename one of them", Disagreeing(x));
    }
    // Runs only after every key has been counted, since CompareEntry reads keyCount_.
    for (size_t n = 0; n < expected_.size(); ++n)
      CompareEntry(fat, expected_[n], shadowed[n], byKey, byPosition);
  }

  void CompareEntry(const TkeloFAT& fat, const TExpected& x, bool shadowed,
                    const std::unordered_map<uint64_t, std::pair<size_t, size_t>>& byKey,
                    const std::unordered_map<uint64_t, std::pair<size_t, size_t>>& byPosition) {
    const TFatEntryAr& actual = fat.Entries();
    const std::string where = Where(x.Big, fat);
    const std::string& name = NameOf(x);
    const TVerifySubject disagrees = Disagreeing(x);
    TVerifySubject missing = disagrees;
    missing.Agreement = TFatAgreement::NotInFat;
    // Two or more FAT entries at one archive and index are reported whatever else is found.
    const auto atPosition = byPosition.find(Position(x.Big, x.Index));
    const bool twiceAtPosition = atPosition != byPosition.end() && atPosition->second.second > 1;
    if (twiceAtPosition)
      check_.Add(
          where, name,
          fatName_ + " holds " + std::to_string(atPosition->second.second) + " entries for it",
          kRunFix, disagrees);
    size_t f = 0;
    const auto byName = byKey.find(x.Entry.Key);
    // A shadowed entry is looked up by its position, since its key leads to the first one.
    if (shadowed) {
      // The game cannot find it by its key anyway; its place is what counts.
      if (atPosition == byPosition.end()) {
        check_.Add(where, name, "is not in " + fatName_, kRunFix, missing);
        return;
      }
      f = atPosition->second.first;
    } else if (byName == byKey.end()) {
      // The key is absent: an entry at its position means the key differs, otherwise the file is
      // missing from the table.
      if (atPosition != byPosition.end())
        check_.Add(where, name,
                   fatName_ + "'s entry for it has the key " +
                       Hex(actual[atPosition->second.first].Key) + ", its name gives " +
                       Hex(x.Entry.Key),
                   kRunFix, disagrees);
      else
        check_.Add(where, name, "is not in " + fatName_, kRunFix, missing);
      return;
    } else {
      // The first FAT entry with this key is the one compared.
      f = byName->second.first;
      const TFatEntry& found = actual[f];
      // If that entry points elsewhere, sizes would be compared with another file, so only this
      // line is given.
      if (found.BigNumber != x.Big || found.FileIndex != x.Index) {
        check_.Add(
            where, name,
            fatName_ + " finds it at entry " + std::to_string(found.FileIndex) + " of " +
                (found.BigNumber < bigs_.size() ? Where(found.BigNumber, fat)
                                                : "archive " + std::to_string(found.BigNumber)) +
                " instead of entry " + std::to_string(x.Index) + " of " + where,
            kRunFix, disagrees);
        return;
      }
      // More entries of its key than names of it, unless the same entry
      // was given twice (said above).
      if (byName->second.second > keyCount_.at(x.Entry.Key) && !twiceAtPosition)
        check_.Add(where, name,
                   fatName_ + " holds its key " + std::to_string(byName->second.second) + " times",
                   kRunFix, disagrees);
    }
    // f is the FAT entry found by key, or by position for a shadowed entry.
    const TFatEntry& entry = actual[f];
    // The wording names the rule when one set the expected values.
    const std::string because =
        x.Rule ? "the game's rule " + x.Rule->Match + " makes it " : "the archive holds ";
    if (entry.Size != x.Entry.Size)
      check_.Add(where, name,
                 fatName_ + " records " + std::to_string(entry.Size) + " bytes, " + because +
                     std::to_string(x.Entry.Size),
                 kRunFix, disagrees);
    // Compared as true or false, so any two non-zero flags agree.
    if ((entry.Compressed != 0) != (x.Entry.Compressed != 0))
      check_.Add(where, name,
                 fatName_ + " records it as " +
                     (entry.Compressed ? "compressed" : "not compressed") + ", " +
                     (x.Rule ? "the game's rule " + x.Rule->Match + " says "
                             : std::string("its data is ")) +
                     (x.Entry.Compressed ? "compressed" : "not compressed"),
                 kRunFix, disagrees);
  }

  // A header file beside every open archive, and none beside anything else.
  void HeaderFiles(const TkeloFAT& fat) {
    std::set<std::string> wanted;  // letter case folded, as Windows finds them
    for (size_t i = 0; i < bigs_.size(); ++i) {
      const std::string& name = fat.Names()[i];
      const std::string header = name.empty() ? std::string() : HeaderFileName(name);
      // An archive whose file exists claims its header name even if it did not open, so its .bh is
      // not called ownerless, but only opened archives get the header compared.
      if (header.empty() || !FileExists(root_ + name)) continue;
      wanted.insert(LowerCase(header));
      if (!bigs_[i]) continue;
      if (!FileExists(root_ + header)) {
        check_.Add(header, "", "is missing", kRunFix);
        continue;
      }
      check_.HeaderFile(header, root_ + header, *bigs_[i], static_cast<int64_t>(i));
    }
    for (const std::string& header : FindFiles(root_, "*.bh")) {
      // The ending is checked again, so only names ending in .bh are reported as belonging to no
      // archive.
      if (!EndsWithIgnoreCase(header, ".bh") || wanted.count(LowerCase(header))) continue;
      check_.Add(header, "", "belongs to no archive of " + fatName_,
                 "delete it, or restore its archive");
    }
  }

  std::string root_;
  std::string fatName_;
  const TGame& game_;
  const TGameArray& games_;
  // Held as a copy of the caller's options.
  TVerifyOptions options_;
  TVerifyResult& result_;
  TChecker check_;
  std::vector<std::unique_ptr<TkeloBIG>> bigs_;
  std::vector<std::vector<uint8_t>> compressed_;  // per archive, per entry
  std::vector<TExpected> expected_;
  std::unordered_map<uint64_t, size_t> keyCount_;  // archive entries of every key
};

}  // namespace

// Gives "where: entry: what; to do", with the entry part left out when empty and the entry passed
// through Shown.
std::string ProblemLine(const TVerifyProblem& problem) {
  std::string line = problem.Where + ": ";
  if (!problem.Entry.empty()) line += Shown(problem.Entry) + ": ";
  return line + problem.What + "; " + problem.ToDo;
}

// E.g. "Checked X: the FAT (10 entries, ...) for title, 2 archives with 10 entries, 2 header
// files, 0 journals: no problems".
std::string TVerifyResult::Summary(const std::string& shown, const std::string& gameTitle) const {
  auto count = [](int64_t n, const char* what) { return Counted(static_cast<size_t>(n), what); };
  std::string text = "Checked " + shown + ": ";
  if (FileSystem) {
    if (FatRead)
      text += "the FAT (" + count(FatEntries, "entry") + ", " + std::to_string(FatEntrySize) +
              " bytes each) for " + gameTitle + ", ";
    else
      text += "the FAT (unreadable), ";
    text += count(Archives, "archive") + " with " + count(Entries, "entry") + ", " +
            count(HeaderFiles, "header file") + ", ";
  } else {
    text += count(Entries, "entry") + ", " + count(HeaderFiles, "header file") + ", ";
  }
  text += count(Journals, "journal");
  // Journals always appear, undo records only when there are any, and decoding counts only in a
  // full check.
  if (UndoRecords > 0) text += ", " + count(UndoRecords, "undo record");
  if (Full) {
    text += "; " + count(Decoded, "compressed entry") + " decoded, " + count(Images, "FSH image") +
            " parsed";
    if (TooLarge > 0) text += ", " + count(TooLarge, "entry") + " too large to decode";
  }
  text += ": ";
  text +=
      Problems.empty() ? "no problems" : count(static_cast<int64_t>(Problems.size()), "problem");
  return text;
}

TVerifyResult VerifyFileSystem(const std::string& rootDir, const std::string& fatFileName,
                               const TGame& game, const TGameArray& games,
                               const TVerifyOptions& options) {
  TVerifyResult result;
  // The result is filled in place by Run and returned once the check ends.
  TFileSystemCheck(rootDir, fatFileName, game, games, options, result).Run();
  return result;
}

// A lone archive: its folder's journals with its own path as the recovery target, its undo
// records, its directory and its header file, then listing and contents.
TVerifyResult VerifyArchive(const std::string& fileName, const TVerifyOptions& options) {
  TVerifyResult result;
  result.Full = options.Full;
  TChecker check(result);
  const std::string folder = ExtractFilePath(fileName);
  check.Journals(folder, fileName);
  check.UndoRecords(fileName);
  const std::string shown = ExtractFileName(fileName);
  std::unique_ptr<TkeloBIG> big =
      OpenForReading(check, shown, fileName, "restore the archive from a copy");
  // Listed before opening, so an archive that fails to open still appears, marked not opened.
  if (options.List) result.Listing.push_back({shown, false, false, {}});
  if (!big) return result;
  ++result.Archives;
  check.Directory(shown, *big, 0);
  const std::string header = HeaderFileName(shown);
  // A missing header file is not reported for a lone archive, only one that exists and disagrees.
  if (!header.empty() && FileExists(folder + header))
    check.HeaderFile(header, folder + header, *big, 0);
  // Only listing and contents need the per-entry flags.
  if (!options.Full && !options.List) return result;
  std::vector<uint8_t> compressed;
  // Full-width entries; only their size and compression flag are used here.
  const std::vector<TFatEntry> made = big->MakeFatEntries(kFatFullEntrySize);
  for (size_t e = 0; e < made.size(); ++e) {
    compressed.push_back(made[e].Compressed);
    if (options.List)
      result.Listing[0].Entries.push_back(
          {big->Entries()[e].Name, big->Entries()[e].Size, made[e].Size, made[e].Compressed != 0});
  }
  if (options.List) {
    result.Listing[0].Opened = true;
    result.Listing[0].WholeCompressed = big->WasCompressed;
  }
  // No alongside here: the directory and header file were already checked above.
  if (options.Full) check.Contents({{shown, big.get(), &compressed, 0}}, options.Threads);
  return result;
}

}  // namespace kelofs
