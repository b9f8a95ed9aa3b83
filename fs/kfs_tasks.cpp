// Task checking and grouping: wildcard expansion, the archive that receives
// new files, and the sorting of every task into its archive's group.
#include <utility>

#include "fs/kfs.h"
#include "fs/wildcard_match.h"
#include "platform/error.h"
#include "platform/files.h"
#include "script/paths.h"

namespace kelofs {

namespace {

bool IsExtractOrDelete(const TTask& task) {
  return task.Kind == tkExtract || task.Kind == tkDelete;
}

// Appends one copy of wildcard task per entry of archive that the mask
// matches, each naming that entry, and returns how many. Every copy needs the
// task's target directory; directoryReady, shared by all archives of one
// task, records that it exists, so that it is looked up once rather than once
// per match.
size_t ExpandInto(TTaskArray& tasks, size_t taskIndex, const TkeloBIG& archive,
                  const TWildcardMask& mask, bool& directoryReady, TEventer* eventer,
                  const void* sender) {
  size_t matched = 0;
  for (const TBigEntry& entry : archive.Entries()) {
    if (!mask.Matches(entry.Name)) continue;
    ++matched;
    TTask copy = tasks[taskIndex];
    if (!copy.Directory.empty() && !directoryReady) {
      const bool existed = DirectoryExists(copy.Directory);
      if (!existed) {
        try {
          ForceDirectories(copy.Directory);
        } catch (const TError& e) {
          if (eventer)
            eventer->Event(sender, lvWarning,
                           "Failed creating " + copy.Directory + " directory: " + e.Message());
        }
      }
      directoryReady = existed || DirectoryExists(copy.Directory);
      if (!directoryReady && eventer)
        eventer->Event(sender, lvWarning, "Error creating " + copy.Directory + " directory");
    }
    copy.Name = entry.Name;
    copy.FileName.clear();
    tasks.push_back(std::move(copy));
  }
  return matched;
}

const char* KindVerb(TTaskKind kind) {
  return kind == tkExtract ? "extracting" : "deleting";
}

// The kind a task is grouped as, given whether its archive (the file
// system's or a mounted one) holds its name: replace, extract and delete
// need the name, add needs its absence, add-or-replace turns into either;
// tkSetAside when the task is refused or is of no groupable kind.
TTaskKind GroupedKind(TTaskKind kind, bool found) {
  switch (kind) {
    case tkReplace:
    case tkExtract:
    case tkDelete:
      return found ? kind : tkSetAside;
    case tkAdd:
      return found ? tkSetAside : tkAdd;
    case tkAddOrReplace:
      return found ? tkReplace : tkAdd;
    default:
      return tkSetAside;
  }
}

}  // namespace

TkeloBIG* TKFS::MountedBigById(const std::string& id, int32_t* index) {
  for (size_t k = 0; k < MountedBigs.size(); ++k) {
    if (MountedBigs[k] && MountedBigs[k]->MountId == id) {
      if (index) *index = static_cast<int32_t>(k);
      return MountedBigs[k].get();
    }
  }
  return nullptr;
}

void TKFS::ProcessTasks(TTaskArray tasks) {
  Report(lvMessage, "Processing tasks");
  Report(lvDetail, "Evaluting filenames with placeholders for extract and delete");
  ExpandWildcards(tasks);
  int32_t lastBig = 1, lastBigCount = 0;
  FindLastFilePosition(lastBig, lastBigCount);
  GroupTasks(tasks, lastBig, lastBigCount);
  // The expanded list is dropped here; only the groups hold tasks now.
  tasks.clear();
  LoadExternalFiles();
  WriteFshHashes();
  CompressFiles();
}

void TKFS::ExpandWildcards(TTaskArray& tasks) {
  const size_t given = tasks.size();
  for (size_t t = 0; t < given; ++t) {
    if (!IsExtractOrDelete(tasks[t]) || !HasWildcards(tasks[t].Name)) continue;
    // A dry run makes no folder: the plan names the files it would hold.
    bool directoryReady = Plan != nullptr;
    size_t matched = 0;
    const std::string verb = KindVerb(tasks[t].Kind);
    if (tasks[t].BigId.empty()) {
      if (!Mounted) {
        NotCarriedOut("Error " + verb + " '" + tasks[t].Name + "': no file system is mounted");
        tasks[t].Kind = tkSetAside;
        continue;
      }
      const TWildcardMask mask(tasks[t].Name);
      for (const auto& big : Bigs)
        if (big) matched += ExpandInto(tasks, t, *big, mask, directoryReady, Eventer, this);
    } else {
      const TWildcardMask mask(tasks[t].Name);
      const TkeloBIG* big = MountedBigById(tasks[t].BigId, nullptr);
      if (!big) {
        NotCarriedOut("Error " + verb + " '" + tasks[t].Name + "': archive " + tasks[t].BigId +
                      " is not open");
        tasks[t].Kind = tkSetAside;
        continue;
      }
      matched = ExpandInto(tasks, t, *big, mask, directoryReady, Eventer, this);
    }
    if (matched == 0) NotCarriedOut("Error " + verb + " '" + tasks[t].Name + "': no file matches");
    tasks[t].Kind = tkSetAside;
  }
}

void TKFS::FindLastFilePosition(int32_t& lastBig, int32_t& lastBigCount) {
  Report(lvDetail, "Finding last file position");
  lastBig = 1;
  lastBigCount = 0;
  if (!Mounted || Fat->Entries().empty()) return;
  lastBig = Fat->Entries().back().BigNumber;
  Report(lvNote, "Last big is #" + std::to_string(lastBig));
  const size_t slot = static_cast<size_t>(lastBig);
  if (slot < Bigs.size() && Bigs[slot]) {
    Report(lvNote, "It is " + Bigs[slot]->FileName);
    lastBigCount = static_cast<int32_t>(Bigs[slot]->Count());
  } else if (slot < Fat->Names().size()) {
    // Missing or not opened: new files go there all the same, counted from
    // 0; BigWork creates the archive, or skips it when it exists.
    Report(lvNote, "It is " + RootDir + Fat->Names()[slot] + ", which is not open");
  } else {
    // Adds for a number beyond the names are refused while grouping.
    Report(lvNote, "It is beyond the " + std::to_string(Fat->Names().size()) +
                       " archive names of " + FatFileName);
  }
  Report(lvNote, "It has " + std::to_string(lastBigCount) + " files");
}

bool TKFS::GroupIntoBig(TTask& task, int32_t bigNumber, TTaskKind kind) {
  if (bigNumber < 0 || static_cast<size_t>(bigNumber) >= BigTasks.size()) {
    NotCarriedOut("Error grouping '" + task.Name + "': archive #" + std::to_string(bigNumber) +
                  " is not named in " + FatFileName);
    return false;
  }
  TTaskArray& group = BigTasks[static_cast<size_t>(bigNumber)];
  group.push_back(task);
  group.back().Kind = kind;
  return true;
}

void TKFS::GroupTasks(TTaskArray& tasks, int32_t lastBig, int32_t lastBigCount) {
  Report(lvDetail, "Checking and sorting tasks");
  Report(lvSection, "sort_tasks");
  const int32_t n = static_cast<int32_t>(tasks.size());
  auto fatName = [this](int32_t a) {
    return static_cast<size_t>(a) < Fat->Names().size()
               ? Fat->Names()[static_cast<size_t>(a)]
               : std::string("#").append(std::to_string(a));
  };
  for (int32_t p = 0; p < n; ++p) {
    Progress(p, n - 1);
    TTask& t = tasks[static_cast<size_t>(p)];
    if (!t.BigId.empty()) {
      GroupMountedTask(t);
      continue;
    }
    if (!Mounted) {
      if (t.Kind != tkSetAside)
        NotCarriedOut("Skipping '" + t.Name + "': no file system is mounted");
      continue;
    }
    const int f = Fat->IndexOfName(t.Name);
    const int32_t a = f == -1 ? -1 : Fat->Entries()[static_cast<size_t>(f)].BigNumber;
    const TTaskKind grouped = GroupedKind(t.Kind, f != -1);
    if (grouped == tkSetAside) {
      if (t.Kind == tkAdd)
        NotCarriedOut("Error adding " + t.Name + ": file exists in " + fatName(a));
      if (t.Kind == tkReplace)
        NotCarriedOut("Error replacing " + t.Name + ": no such file found in bigs");
      if (t.Kind == tkExtract || t.Kind == tkDelete)
        NotCarriedOut(std::string("Error ") + KindVerb(t.Kind) + " '" + t.Name +
                      "': no such file found in bigs");
    } else if (grouped != tkAdd) {
      if (GroupIntoBig(t, a, grouped) && t.Kind == tkAddOrReplace)
        Report(lvNote, "File '" + t.Name + "' found in " + fatName(a) + " and will be replaced");
    } else {
      const int32_t target = t.BigNumber == -1 ? lastBig : t.BigNumber;
      // Only a plain add counts towards the archive that new files fill.
      if (GroupIntoBig(t, target, tkAdd)) {
        if (t.Kind == tkAdd && t.BigNumber == -1) ++lastBigCount;
        if (t.Kind == tkAddOrReplace)
          Report(lvNote, "File '" + t.Name + "' will be added in " + fatName(target));
      }
    }
    if (lastBigCount > kMaxFilesPerNewArchive - 1) {
      ++lastBig;
      lastBigCount = 0;
    }
  }
}

void TKFS::GroupMountedTask(TTask& t) {
  int32_t k = -1;
  TkeloBIG* big = MountedBigById(t.BigId, &k);
  if (!big) {
    if (t.Kind != tkSetAside)
      NotCarriedOut("Skipping '" + t.Name + "': archive " + t.BigId + " is not open");
    return;
  }
  const bool found = big->IndexOfName(t.Name) != -1;
  const std::string& archive = big->FileName;
  const TTaskKind grouped = GroupedKind(t.Kind, found);
  if (grouped == tkSetAside) {
    if (t.Kind == tkAdd)
      NotCarriedOut("Error adding '" + t.Name + "' - file already exists in " + archive);
    if (t.Kind == tkReplace)
      NotCarriedOut("Error replacing '" + t.Name + "' - file not found in " + archive);
    if (t.Kind == tkExtract || t.Kind == tkDelete)
      NotCarriedOut(std::string("Error ") + KindVerb(t.Kind) + " '" + t.Name +
                    "' file not found in " + archive);
    return;
  }
  TTaskArray& group = MountedBigTasks[static_cast<size_t>(k)];
  group.push_back(t);
  group.back().Kind = grouped;
  if (t.Kind == tkAddOrReplace)
    Report(lvNote,
           "File '" + t.Name + "' will be " + (found ? "replaced" : "added") + " in " + archive);
}

}  // namespace kelofs
