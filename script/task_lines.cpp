// Task lines ("-r", "-a", "-ar", "-e", "-del") and the task list. A task
// line does not act: it appends TTask records that the file-system engine
// carries out after the script has run.
#include <string>

#include "formats/big_archive.h"
#include "platform/find_files.h"
#include "platform/text_encoding.h"
#include "script/paths.h"
#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

namespace {

constexpr const char* kNothingMounted = "No file or FS mounted for this operation";

bool HasNameIndex(TTaskKind kind) {
  return kind == tkReplace || kind == tkAdd || kind == tkAddOrReplace;
}

}  // namespace

void scnparser::AddTask(const TTask& task) {
  Tasks.push_back(task);
  SyncTaskIndex();
}

// Follows appends to Tasks; starts over when Tasks shrank or its last
// indexed task is no longer the one that was indexed (the list was replaced).
void scnparser::SyncTaskIndex() const {
  const bool replaced = indexedTasks_ > Tasks.size() ||
                        (indexedTasks_ > 0 && (Tasks[indexedTasks_ - 1].Kind != lastIndexedKind_ ||
                                               Tasks[indexedTasks_ - 1].Name != lastIndexedName_));
  if (replaced) {
    for (auto& names : taskNames_)
      names.clear();
    indexedTasks_ = 0;
  }
  for (; indexedTasks_ < Tasks.size(); ++indexedTasks_) {
    const TTask& task = Tasks[indexedTasks_];
    if (HasNameIndex(task.Kind)) taskNames_[task.Kind].insert(task.Name);
  }
  if (indexedTasks_ > 0) {
    lastIndexedKind_ = Tasks[indexedTasks_ - 1].Kind;
    lastIndexedName_ = Tasks[indexedTasks_ - 1].Name;
  }
}

bool scnparser::IsTaskDefined(const std::string& name, TTaskKind kind) const {
  if (!HasNameIndex(kind)) return false;
  SyncTaskIndex();
  return taskNames_[kind].count(name) != 0;
}

bool scnparser::IsBigIdMounted(const std::string& id) const {
  for (const TBigMount& mount : BigMounts)
    if (mount.Id == id) return true;
  return false;
}

std::optional<TDirective> scnparser::CommandReplace(const TCommandLine& line) {
  StoreTaskLine(line, tkReplace);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandAdd(const TCommandLine& line) {
  StoreTaskLine(line, tkAdd);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandAddOrReplace(const TCommandLine& line) {
  StoreTaskLine(line, tkAddOrReplace);
  return std::nullopt;
}

// TARGET, SOURCE [, ID]: one task per file matching SOURCE.
void scnparser::StoreTaskLine(const TCommandLine& line, TTaskKind kind) {
  const TFields fields = SplitFields(line.Argument, ',');
  std::string target = fields[0];
  const std::string& id = fields[2];
  if (RootDir.empty() && id.empty()) {
    NotCarriedOut(kNothingMounted);
    return;
  }

  uint8_t compress = 0;
  const size_t bar = target.find('|');
  if (bar != std::string::npos) {
    const std::string left = TrimText(target.substr(0, bar));
    const std::string flag = TrimText(target.substr(bar + 1));
    Report(lvNote, target + " SPLIT: " + left + "-" + flag);
    if (flag == "c") {
      target = left;
      compress = 1;
    }
  }

  if (!id.empty() && !IsBigIdMounted(id)) {
    NotCarriedOut("Invalid ID: " + id);
    return;
  }

  const std::string source = NormalizePath(fields[1], false);
  const std::string sourceDir = ExtractFilePath(source);
  const std::vector<std::string> matches = FindFiles(sourceDir, ExtractFileName(source));
  if (matches.empty()) {
    NotCarriedOut("File not found: " + source);
    return;
  }

  const size_t before = Tasks.size();
  const bool wildcardTarget = HasWildcards(target);
  for (const std::string& found : matches) {
    // Duplicates are found by the decoded name, the one the task stores,
    // so that "a[slash]b" and "a/b" count as the same file.
    const std::string name = DecodeFileName(wildcardTarget ? found : target);
    if (IsTaskDefined(name, kind)) {
      NotCarriedOut("Operation for " + target + " was already defined");
      continue;
    }
    // The games look names up as ASCII; anything else is kept as the
    // script's UTF-8 bytes, which the game may never ask for.
    if (HasNonAscii(name))
      Report(lvWarning,
             "Name " + name + " is not ASCII: stored as UTF-8, the game may not find it");
    TTask task;
    task.Kind = kind;
    task.Name = name;
    task.FileName = found;
    task.Directory = sourceDir;
    task.Compress = compress;
    task.FshHashing = FshHashing;
    task.FshHash = FshHash.substr(0, kMaxTaskFshHash);
    task.BigNumber = line.BigNumber;
    task.BigId = id;
    AddTask(task);
  }
  // Every match was a duplicate, each counted above.
  if (Tasks.size() == before) Report(lvWarning, "File not found: " + source);
}

// NAME, DESTINATION [, ID]: one task, the name as written.
std::optional<TDirective> scnparser::CommandExtract(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  const std::string& id = fields[2];
  if (RootDir.empty() && id.empty()) {
    NotCarriedOut(kNothingMounted);
    return std::nullopt;
  }
  const std::string dest = NormalizePath(fields[1], false);
  if (!id.empty() && !IsBigIdMounted(id)) {
    NotCarriedOut("Invalid ID: " + id);
    return std::nullopt;
  }
  TTask task;
  task.Kind = tkExtract;
  task.Name = fields[0];
  task.FileName = ExtractFileName(dest);
  task.Directory = ExtractFilePath(dest);
  task.BigNumber = line.BigNumber;
  task.BigId = id;
  AddTask(task);
  return std::nullopt;
}

// NAME [, ID]: one task, the name as written.
std::optional<TDirective> scnparser::CommandDelete(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  const std::string& id = fields[1];
  if (RootDir.empty() && id.empty()) {
    NotCarriedOut(kNothingMounted);
    return std::nullopt;
  }
  if (!id.empty() && !IsBigIdMounted(id)) {
    NotCarriedOut("Invalid ID: " + id);
    return std::nullopt;
  }
  TTask task;
  task.Kind = tkDelete;
  task.Name = fields[0];
  task.BigNumber = line.BigNumber;
  task.BigId = id;
  AddTask(task);
  return std::nullopt;
}

}  // namespace kelofs
