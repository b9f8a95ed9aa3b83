// Archive work: extraction, one ApplyChanges per archive, creation of
// missing numbered archives, freeing of streams and temporary files.
#include <algorithm>
#include <unordered_map>

#include "base/path_text.h"
#include "base/worker_pool.h"
#include "formats/big_rewrite_plan.h"
#include "fs/kfs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelofs {

namespace {

struct TChangeLists {
  std::vector<int32_t> ReplaceIndexes;
  std::vector<TStream*> ReplaceStreams;
  TBigAdditions Additions;
  // Position of each index in ReplaceIndexes: a second task for the same
  // entry takes over the first one's place (the archive takes each entry
  // once).
  std::unordered_map<int32_t, size_t> At;
};

// A FAT archive name is untrusted: an archive is only created for a name
// that stays under the root directory (not empty, not absolute, no drive,
// no ".." component).
bool NameStaysUnderRoot(const std::string& name) {
  if (name.empty() || IsPathDelimiter(name.front()) || name.find(':') != std::string::npos)
    return false;
  const std::vector<std::string> names = PathNames(name);
  return std::find(names.begin(), names.end(), "..") == names.end();
}

// Tasks of a group that were still to be carried out (not set aside).
int64_t LiveTasks(const TTaskArray& group) {
  int64_t n = 0;
  for (const TTask& t : group)
    if (t.Kind != tkSetAside) ++n;
  return n;
}

}  // namespace

void TKFS::BigWork() {
  // Everything is prepared: before the first game write, the room it needs
  // and the list of files it changes.
  CheckRoom();
  if (!Plan) NoteChangedFiles();
  Report(lvSection, "big_work");
  const int32_t last = static_cast<int32_t>(BigTasks.size()) - 1;
  for (size_t i = 0; i < BigTasks.size(); ++i) {
    Progress(static_cast<int32_t>(i), last);
    TTaskArray& group = BigTasks[i];
    if (group.empty()) continue;
    const std::string& name = Fat->Names()[i];
    if (!Bigs[i]) {
      if (FileExists(RootDir + name)) {
        // It exists but did not open at mounting: never written over.
        Report(lvWarning,
               "Skipping the tasks for " + name + ": the archive exists but could not be opened");
        Count(TOutcome::NotCarriedOut, LiveTasks(group));
        FreeGroupStreams(group, name);
        continue;
      }
      if (!NameStaysUnderRoot(name)) {
        Report(lvWarning, "Failed creating " + name + ": the name leaves the root directory");
        Count(TOutcome::NotCarriedOut, LiveTasks(group));
        FreeGroupStreams(group, name);
        continue;
      }
      Report(lvNote, "File will be created: " + name);
      auto big = std::make_unique<TkeloBIG>(RootDir + name);
      big->Eventer = Eventer;
      if (FsTransaction) big->Journal = &FsTransaction->Journal();
      try {
        if (Plan) {
          big->PlanNew();
          Plan->Add(TPlanPart::Archive, big->FileName, "created");
        } else {
          big->CreateNew();
        }
        Bigs[i] = std::move(big);
      } catch (const TError& e) {
        Report(lvWarning, "Failed creating " + name + ": " + e.Message());
        Count(TOutcome::NotCarriedOut, LiveTasks(group));
        FreeGroupStreams(group, name);
        continue;
      }
    }
    Report(lvMessage, "Processing " + name);
    ApplyGroup(*Bigs[i], group, "Extracting ");
    FreeGroupStreams(group, name);
  }
  for (size_t k = 0; k < MountedBigTasks.size(); ++k) {
    TTaskArray& group = MountedBigTasks[k];
    if (group.empty() || !MountedBigs[k]) continue;
    const std::string fileName = MountedBigs[k]->FileName;
    Report(lvMessage, "Processing " + fileName);
    ApplyGroup(*MountedBigs[k], group, "Extracting: ");
    FreeGroupStreams(group, fileName);
  }
  Report(lvDetail, "Deleting temporary files ");
  DeleteTempFiles();
}

bool TKFS::ExtractEntry(TExtraction& x, const std::string& name, bool& directoryReady) {
  try {
    if (x.Index == -1) throw TError("the archive's directory does not hold it");
    if (!directoryReady && !x.Directory.empty()) {
      if (!DirectoryExists(x.Directory)) ForceDirectories(x.Directory);
      directoryReady = true;
    }
    WriteExtraction(x);
  } catch (const TError& e) {
    NotCarriedOut("Error extracting " + name + ": " + e.Message());
    return false;
  }
  Count(TOutcome::Extracted);
  return true;
}

void TKFS::ApplyGroup(TkeloBIG& archive, TTaskArray& group, const std::string& extractPrefix) {
  TChangeLists lists;
  auto replace = [this, &lists, &archive](int32_t index, TStream* stream, const std::string& name) {
    if (index == -1) {
      NotCarriedOut("Error " + std::string(stream ? "replacing " : "deleting ") + name +
                    ": not found in " + archive.FileName);
      return;
    }
    const auto [it, isNew] = lists.At.try_emplace(index, lists.ReplaceIndexes.size());
    if (!isNew) {
      NotCarriedOut("More than one task changes " + name + ": the last one is applied");
      lists.ReplaceStreams[it->second] = stream;
      return;
    }
    lists.ReplaceIndexes.push_back(index);
    lists.ReplaceStreams.push_back(stream);
  };
  // Extracted entries are read in task order and decoded by the workers;
  // everything else happens at each task's turn, in task order.
  std::vector<TExtraction> extractions(group.size());
  const TWorkerPool pool(Threads);
  TExtractionRooms rooms(pool);
  TOrderedWork work;
  work.Count = group.size();
  work.Start = [&](size_t i) -> size_t {
    const TTask& t = group[i];
    // A dry run reads no entry: the plan needs only the directory.
    if (t.Kind != tkExtract || Plan) return 0;
    TExtraction& x = extractions[i];
    x = TExtraction(&archive, archive.IndexOfName(t.Name), t.Directory, t.FileName,
                    DecompressExtracts, rooms.For(i));
    return ReadExtraction(x);
  };
  work.HasWork = [&](size_t i) {
    return group[i].Kind == tkExtract && !Plan && NeedsWork(extractions[i]);
  };
  work.Work = [&](size_t i, size_t worker) { WorkOnExtraction(extractions[i], rooms, worker); };
  work.Finish = [&](size_t i) {
    TTask& t = group[i];
    switch (t.Kind) {
      case tkReplace:
        if (StillAsPrepared(t)) replace(archive.IndexOfName(t.Name), t.Stream.get(), t.Name);
        break;
      case tkAdd:
        if (StillAsPrepared(t)) lists.Additions.push_back({t.Name, t.Stream.get()});
        break;
      case tkExtract: {
        ThrowIfInterrupted();
        Report(lvDetail, extractPrefix + t.Name +
                             (t.FileName.empty() ? std::string() : " as '" + t.FileName + "'"));
        if (Plan) {
          PlanExtraction(archive, archive.IndexOfName(t.Name), t.Directory, t.FileName, t.Name);
          break;
        }
        bool directoryReady = false;
        ExtractEntry(extractions[i], t.Name, directoryReady);
        extractions[i] = {};
        break;
      }
      case tkDelete:
        replace(archive.IndexOfName(t.Name), nullptr, t.Name);
        break;
      default:
        break;
    }
  };
  pool.RunOrdered(work);
  // A pass that only reads has nothing to apply, and writes nothing; a dry
  // run tells the plan what the archive would get.
  if (Plan) {
    if (!lists.ReplaceIndexes.empty() || !lists.Additions.empty())
      PlanRewrite(archive,
                  archive.PlanChanges(lists.ReplaceIndexes, lists.ReplaceStreams, lists.Additions),
                  lists.Additions);
  } else if (!archive.ReadOnly) {
    archive.ApplyChanges(lists.ReplaceIndexes, lists.ReplaceStreams, lists.Additions);
  }
  int64_t deleted = 0;
  for (const TStream* stream : lists.ReplaceStreams)
    if (!stream) ++deleted;
  Count(TOutcome::Replaced, static_cast<int64_t>(lists.ReplaceStreams.size()) - deleted);
  Count(TOutcome::Deleted, deleted);
  Count(TOutcome::Added, static_cast<int64_t>(lists.Additions.size()));
}

bool TKFS::StillAsPrepared(TTask& t) {
  if (!t.Stream) return true;
  try {
    t.Stream->CheckUnchanged();
    return true;
  } catch (const TError& e) {
    Report(lvWarning,
           (t.Kind == tkAdd ? "Error adding " : "Error replacing ") + t.Name + ": " + e.Message());
    t.Kind = tkSetAside;
    return false;
  }
}

void TKFS::FreeGroupStreams(TTaskArray& group, const std::string& shownName) {
  Report(lvDetail, "Freeing files loaded for " + shownName);
  for (TTask& t : group)
    t.Stream.reset();
}

void TKFS::DeleteTempFiles() {
  for (const TTempFile& temp : TempFiles)
    // Counted as work left undone: a run that leaves a file behind did not
    // finish cleanly (the commit tries again).
    if (!RemoveFile(temp.Name)) NotCarriedOut("Error deleting temporary file: " + temp.Name);
  TempFiles.clear();
}

}  // namespace kelofs
