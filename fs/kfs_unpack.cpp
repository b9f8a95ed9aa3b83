// Unpacking a mounted file system and listing it against its FAT.
#include <cinttypes>
#include <cstdio>

#include "base/worker_pool.h"
#include "fs/kfs.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelofs {

// Archives are handled one after another; within one, the pool reads each entry in Start, runs
// WorkOnExtraction on a worker for entries NeedsWork picks, and then finishes entries in entry
// order on this thread, where ExtractEntry writes and reports each one.
void TKFS::UnpackFileSystem(const std::string& targetDir, bool decompress) {
  Report(lvMessage, "Unpacking FS");
  // Declared outside the archive loop, so the target folder is created once for the whole run.
  bool directoryReady = false;  // one target for every entry
  const TWorkerPool pool(Threads);
  for (const auto& big : Bigs) {
    if (!big) continue;
    Report(lvDetail, "Extracting " + big->FileName);
    // Entry by entry: one file that cannot be written leaves the others.
    std::vector<TExtraction> entries(big->Entries().size());
    TExtractionRooms rooms(pool);
    TOrderedWork work;
    work.Count = entries.size();
    work.Start = [&](size_t e) -> size_t {
      // A dry run reads no entry: the plan needs only the directory.
      if (Plan) return 0;
      // rooms.For(e) gives the entry its share of the archive's rooms, which WorkOnExtraction is
      // handed again.
      TExtraction& x = entries[e];
      x = TExtraction(big.get(), static_cast<int32_t>(e), targetDir, "", decompress, rooms.For(e),
                      true);
      const size_t bytes = ReadExtraction(x);
      // A worker's copy needs the target folder first; when it cannot be
      // made, the entry's turn tries again and reports it.
      if (x.CopyOnWorker && !directoryReady && !targetDir.empty()) {
        try {
          if (!DirectoryExists(targetDir)) ForceDirectories(targetDir);
          directoryReady = true;
        } catch (const TError&) {
          // Clearing CopyOnWorker and the read events hands the copy back to Finish, where
          // ExtractEntry tries the folder again and reports the failure.
          x.CopyOnWorker = false;
          x.ReadEvents = {};
        }
      }
      return bytes;
    };
    // A plan gives no entry to a worker.
    work.HasWork = [&](size_t e) { return !Plan && NeedsWork(entries[e]); };
    work.Work = [&](size_t e, size_t worker) { WorkOnExtraction(entries[e], rooms, worker); };
    work.Finish = [&](size_t e) {
      // An interrupt is noticed between finished entries, so entries before it are complete.
      ThrowIfInterrupted();
      if (Plan) {
        PlanExtraction(*big, static_cast<int32_t>(e), targetDir, "", big->Entries()[e].Name);
        return;
      }
      ExtractEntry(entries[e], big->Entries()[e].Name, directoryReady);
      // Resetting the entry frees its buffers as soon as it is written, before later entries
      // finish.
      entries[e] = {};
    };
    pool.RunOrdered(work);
  }
}

// Without allFiles, only entries whose size or compression differs from the FAT, or that were
// found by position, are listed; with no file system mounted, the list is the header line alone.
std::vector<std::string> TKFS::FileList(bool allFiles) {
  std::vector<std::string> list{
      "BigNo ; FileName ; Size ; FAT Size ; Compr ; FAT Compr ; FSH Hash"};
  if (!Mounted) return list;
  for (size_t i = 0; i < Bigs.size(); ++i) {
    TkeloBIG* big = Bigs[i].get();
    if (!big) continue;
    const std::vector<TFatEntry> made = big->MakeFatEntries(FatEntrySize(Game.Codename));
    for (size_t e = 0; e < big->Entries().size(); ++e) {
      const std::string& name = big->Entries()[e].Name;
      int f = Fat->IndexOfName(name);
      bool byPosition = false;
      // If the name is not in the FAT, the FAT entry at this archive and index is used instead,
      // and the line is marked with " ; *".
      if (f == -1) {
        f = Fat->IndexOfPosition(static_cast<int>(i), static_cast<int64_t>(e));
        byPosition = true;
      }
      const TFatEntry& found = made[e];
      const int64_t size = found.Size;
      const char* compr = found.Compressed ? "cpr" : "raw";
      int64_t fatSize = -1;
      const char* fatCompr = "???";
      uint64_t fatKey = 0;  // no entry: no stored key
      if (f != -1) {
        const TFatEntry& entry = Fat->Entries()[static_cast<size_t>(f)];
        fatSize = entry.Size;
        fatCompr = entry.Compressed ? "cpr" : "raw";
        fatKey = entry.Key;
      }
      const uint64_t key = FatFileKey(name, Fat->EntrySize);
      if (!allFiles && size == fatSize && std::string(compr) == fatCompr && !byPosition) continue;
      char head[64];
      // "%.2d" pads the archive number to two digits, so archive 7 prints as "07".
      std::snprintf(head, sizeof head, "%.2d ; ", static_cast<int>(i));
      char tail[160];
      std::snprintf(tail, sizeof tail,
                    " ; %" PRId64 " ; %" PRId64 " ; %s ; %s ; %" PRIX64 " ; %" PRIX64, size,
                    fatSize, compr, fatCompr, key, fatKey);
      std::string line = head + name + tail;
      if (byPosition) line += " ; *";
      list.push_back(std::move(line));
    }
  }
  return list;
}

}  // namespace kelofs
