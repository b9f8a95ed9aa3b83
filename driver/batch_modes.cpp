#include "driver/batch_modes.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "codec/refpack.h"
#include "driver/browse_mode.h"
#include "driver/engine_pass.h"
#include "driver/image_modes.h"
#include "driver/run_flow.h"
#include "driver/run_log.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "durable/transaction.h"
#include "durable/undo_apply.h"
#include "durable/undo_plan.h"
#include "durable/undo_record.h"
#include "fs/kfs.h"
#include "fs/kfs_verify.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "base/worker_pool.h"
#include "script/paths.h"
#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

namespace {

using TLines = std::vector<std::string>;
using S = TEngineStep;

// Archives that a mode opens itself are read with this game code.

std::string ExpandedPath(TRun& run, size_t n, bool asDirectory) {
  return NormalizePath(run.Parser->ExpandVariables(Argument(run.Arguments, n)), asDirectory);
}

// The work a mode hands the script engine is collected in the progress
// section a script's lines would run in.
scnparser& StartCollecting(TRun& run) {
  run.Report(lvSection, "parse");
  return *run.Parser;
}

// The FSH hashing mode (always, "random_only" unless the option names a
// mode) and the game type (only when the option is given).
void ApplyOptions(TRun& run, bool withHashing) {
  if (withHashing) {
    const std::string hashing = run.Switches.Value("fshhashing");
    run.Parser->SelectFshHashing(hashing.empty() ? "random_only" : hashing);
  }
  const std::string gameType = run.Switches.Value("gametype");
  if (!gameType.empty()) run.Parser->SelectGameType(gameType);
}

// The id by which a mode addresses the one archive it mounts.
constexpr const char* kModeBigId = "big01";

bool IsFileSystem(const TRun& run, const std::string& path) {
  return FileExists(path + run.FatFileName);
}

// Creates a missing directory with its parents. GoOn when it exists
// afterwards; otherwise a fatal report and Stop, or whenStillMissing when the
// creation raised no error and the directory is still not there.
TModeEnd EnsureDirectory(TRun& run, const std::string& directory, const std::string& warning,
                         const std::string& failure, TModeEnd whenStillMissing = TModeEnd::Stop) {
  if (DirectoryExists(directory)) return TModeEnd::GoOn;
  if (run.Plan) {
    run.Report(lvNote, "Dry run: mkdir " + directory);
    run.Plan->Add(TPlanPart::Command, "", "mkdir " + directory);
    return TModeEnd::GoOn;
  }
  run.Report(lvWarning, warning);
  try {
    ForceDirectories(directory);
  } catch (const std::exception& error) {
    run.Report(lvFatal, "Error creating " + directory + ": " + error.what());
    return TModeEnd::Stop;
  }
  if (DirectoryExists(directory)) return TModeEnd::GoOn;
  run.Report(lvFatal, failure);
  return whenStillMissing;
}

// The header file beside an archive; empty when its file name has no ".big".
std::string HeaderFileBeside(const std::string& archiveName) {
  const std::string name = ExtractFileName(archiveName);
  const std::string header = HeaderFileName(name);
  if (header.empty()) return {};
  return archiveName.substr(0, archiveName.size() - name.size()) + header;
}

TDurableReport RunWarnings(TRun& run) {
  return [&run](const std::string& warning) { run.Report(lvWarning, warning); };
}

// What a transaction of a mode could not do with its undo history: work
// the run was asked for and left undone.
void ReportUndoProblems(TRun& run, const TTransaction& transaction) {
  for (const std::string& problem : transaction.UndoProblems())
    run.Eventer->NotCarriedOut(nullptr, problem);
}

// Finishes the runs that journals beside an archive tell of (its own, and
// the file system's when it lies in one), before it is read or written.
// Returns how many there were.
int RecoverBeside(TRun& run, const std::string& archiveName, bool reading) {
  return RecoverJournalsIn(ExtractFilePath(archiveName), RunWarnings(run), false, reading);
}

// Opens an archive for a mode; false after reporting the error's text.
bool OpenArchive(TRun& run, TkeloBIG& archive) {
  try {
    RecoverBeside(run, archive.FileName, archive.ReadOnly);
    archive.Open();
    return true;
  } catch (const std::exception& error) {
    run.Report(lvFatal, error.what());
    return false;
  }
}

TModeEnd DepackFs(TRun& run, const std::string&) {
  const std::string root = ExpandedPath(run, 2, true);
  const std::string output = ExpandedPath(run, 3, true);
  if (!IsFileSystem(run, root)) {
    run.Report(lvFatal, root + run.FatFileName + " not found");
    return TModeEnd::Stop;
  }
  if (const TModeEnd end =
          EnsureDirectory(run, output, "Directory " + output + " does not exist. Trying to create",
                          "Failed creating " + output);
      end != TModeEnd::GoOn)
    return end;
  TEnginePassPlan plan;
  plan.RootDir = root;
  plan.Steps = {S::MountFileSystem, S::UnpackFileSystem};
  plan.UnpackDirectory = output;
  plan.Decompress = run.Switches.Flag("decompressed");
  plan.ReadOnly = true;
  RunEnginePass(run, plan);
  return TModeEnd::GoOn;
}

TModeEnd DepackBig(TRun& run, const std::string&) {
  const std::string archiveName = ExpandedPath(run, 2, false);
  const std::string output = ExpandedPath(run, 3, true);
  if (!FileExists(archiveName)) run.Report(lvFatal, archiveName + " not found.");
  if (const TModeEnd end = EnsureDirectory(run, output, output + " not found. Trying to create...",
                                           "Failed to create: " + output);
      end != TModeEnd::GoOn)
    return end;
  TkeloBIG archive(archiveName);
  // Extraction reports names it had to make safe and data cut short.
  archive.Eventer = run.Eventer.get();
  archive.ReadOnly = true;
  if (!OpenArchive(run, archive)) return TModeEnd::Stop;
  if (run.Plan) {
    for (size_t e = 0; e < archive.Entries().size(); ++e) {
      const TBigEntry& entry = archive.Entries()[e];
      const std::string line = entry.Name + " from " + archiveName + " to " +
                               archive.ExtractPath(static_cast<int32_t>(e), output, "") + ": " +
                               GroupedNumber(entry.Size) + " bytes";
      run.Report(lvNote, "Dry run: extract " + line);
      run.Plan->Add(TPlanPart::Extraction, "", line, entry.Size);
      run.Eventer->Count(TOutcome::Extracted);
    }
    return TModeEnd::GoOn;
  }
  // Entry by entry: one file that cannot be written leaves the others.
  // Entries are read and written in order; the workers decode them, and
  // copy those written as they are stored.
  std::vector<TExtraction> entries(archive.Entries().size());
  const TWorkerPool pool(run.Threads);
  TExtractionRooms rooms(pool);
  TOrderedWork work;
  work.Count = entries.size();
  work.Start = [&](size_t e) {
    entries[e] = TExtraction(&archive, static_cast<int32_t>(e), output, "",
                             run.Switches.Flag("decompressed"), rooms.For(e), true);
    return ReadExtraction(entries[e]);
  };
  work.HasWork = [&](size_t e) { return NeedsWork(entries[e]); };
  work.Work = [&](size_t e, size_t worker) { WorkOnExtraction(entries[e], rooms, worker); };
  work.Finish = [&](size_t e) {
    ThrowIfInterrupted();
    try {
      WriteExtraction(entries[e]);
      run.Eventer->Count(TOutcome::Extracted);
    } catch (const TError& error) {
      run.Eventer->NotCarriedOut(
          nullptr, "Error extracting " + archive.Entries()[e].Name + ": " + error.what());
    }
    entries[e] = {};
  };
  pool.RunOrdered(work);
  return TModeEnd::GoOn;
}

TModeEnd CreateFs(TRun& run, const std::string&) {
  const std::string root = ExpandedPath(run, 2, true);
  const std::string source = ExpandedPath(run, 3, false);
  if (const TModeEnd end =
          EnsureDirectory(run, root, root + " does not exist. Trying to create",
                          "Failed to create directory: " + root, TModeEnd::StopWithStatistics);
      end != TModeEnd::GoOn)
    return end;
  if (run.Plan) {
    run.Plan->Add(TPlanPart::FileSystem, "", "create " + root + run.FatFileName);
  } else {
    try {
      TkeloFAT fat(root + run.FatFileName, run.Parser->GetCurrentGame().Codename);
      fat.CreateEmpty();
    } catch (const std::exception& error) {
      run.Report(lvFatal, "Error creating " + run.FatFileName + ": " + error.what());
      return TModeEnd::Stop;
    }
  }
  run.Report(lvMessage, "Creating filelist");
  scnparser& parser = StartCollecting(run);
  // A dry run made no folder: the file system is mounted where it would be.
  if (run.Plan && !DirectoryExists(root))
    parser.RootDir = root;
  else
    parser.MountFileSystem(root);
  ApplyOptions(run, true);
  parser.AddTasks({tkAdd, "*", source, true, -1, ""});
  TEnginePassPlan plan;
  plan.RootDir = run.Parser->RootDir;
  plan.Steps = {S::CopyGame, S::MountFileSystem, S::ProcessTasks,
                S::BigWork,  S::RebuildFat,      S::WriteHeaderFiles};
  plan.NewFileSystem = true;
  RunEnginePass(run, plan);
  return TModeEnd::GoOn;
}

TModeEnd Fix(TRun& run, const std::string&) {
  const std::string root = ExpandedPath(run, 2, true);
  if (!IsFileSystem(run, root)) {
    run.Report(lvFatal, root + ": " + run.FatFileName + " not found");
    return TModeEnd::Stop;
  }
  StartCollecting(run);
  ApplyOptions(run, false);
  TEnginePassPlan plan;
  plan.RootDir = root;
  plan.Steps = {S::CopyGame, S::MountFileSystem, S::RebuildFat, S::WriteHeaderFiles};
  RunEnginePass(run, plan);
  return TModeEnd::GoOn;
}

void SaveTextFile(const std::string& fileName, const TLines& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  if (FileExists(fileName)) ClearReadOnly(fileName);
  TFileStream file(fileName, TFileMode::Create, TShareMode::DenyWrite);
  file.Write(text.data(), text.size());
}

TModeEnd List(TRun& run, const std::string& word) {
  const bool allFiles = word == "-l";
  const std::string path = ExpandedPath(run, 2, false);
  const std::string listFile = ExpandedPath(run, 3, false);
  StartCollecting(run);
  ApplyOptions(run, false);
  TLines result;
  if (IsFileSystem(run, path)) {
    TEnginePassPlan plan;
    plan.RootDir = path;
    plan.Steps = {S::CopyGame, S::MountFileSystem, S::FileList};
    plan.AllFiles = allFiles;
    plan.ReadOnly = true;
    result = RunEnginePass(run, plan);
  }
  if (FileExists(path)) {
    TkeloBIG archive(path);
    archive.ReadOnly = true;
    if (!OpenArchive(run, archive)) return TModeEnd::Stop;
    for (const TBigEntry& entry : archive.Entries())
      result.push_back(entry.Name + "; " + std::to_string(entry.Size));
  }
  if (result.empty()) {
    run.Report(lvFatal, "Nothing found at " + path);
    return TModeEnd::Stop;
  }
  if (!listFile.empty() && run.Plan) {
    run.Plan->Add(TPlanPart::Command, "",
                  "write the list to " + listFile + ": " + GroupedNumber(result.size()) + " lines");
  } else if (!listFile.empty()) {
    SaveTextFile(listFile, result);
  } else if (run.Output) {
    for (const std::string& line : result)
      run.Output(line);
  }
  return TModeEnd::GoOn;
}

TModeEnd ExtractOrDelete(TRun& run, const std::string& word) {
  const bool extract = word == "-e";
  const std::string path = ExpandedPath(run, 2, false);
  const std::string pattern = Argument(run.Arguments, 3);
  const std::string target = Argument(run.Arguments, 4);
  const bool fileSystem = IsFileSystem(run, path);
  const bool archive = FileExists(path);
  if (!fileSystem && !archive) {
    run.Report(lvFatal, "Nothing found at " + path);
    return TModeEnd::Stop;
  }
  if (extract && !target.empty()) {
    // The target is a folder when it is one, ends with a separator or takes
    // a pattern's files; otherwise it names the extracted file, and its
    // folder is the one made.
    const std::string full = NormalizePath(target, false);
    const bool folder =
        IsPathDelimiter(target.back()) || HasWildcards(pattern) || DirectoryExists(full);
    const std::string directory = folder ? NormalizePath(target, true) : ExtractFilePath(full);
    if (const TModeEnd end = EnsureDirectory(
            run, directory, "Directory " + directory + " does not exist. Trying to create",
            "Failed creating " + directory);
        end != TModeEnd::GoOn)
      return end;
  }
  scnparser& parser = StartCollecting(run);
  ApplyOptions(run, true);
  const TTaskKind kind = extract ? tkExtract : tkDelete;
  const std::string dest = extract ? target : std::string();
  if (fileSystem) {
    parser.MountFileSystem(path);
    parser.AddTasks({kind, pattern, dest, false, -1, ""});
  }
  if (archive) {
    parser.MountBig(path, kModeBigId);
    parser.AddTasks({kind, pattern, dest, false, -1, kModeBigId});
  }
  TEnginePassPlan plan;
  plan.RootDir = run.Parser->RootDir;
  plan.Decompress = extract && run.Switches.Flag("decompressed");
  plan.ReadOnly = extract;
  plan.Steps = {S::MountFileSystem, S::CopyGame, S::MountBigs, S::ProcessTasks, S::BigWork};
  if (!extract) {
    plan.Steps.push_back(S::RebuildFat);
    plan.Steps.push_back(S::WriteHeaderFiles);
  }
  RunEnginePass(run, plan);
  return TModeEnd::GoOn;
}

// The task a "-r..." or "-a..." mode word asks for: "-r", "-a" or "-ar",
// optionally followed by ":" and a zdata number (-ar:05 stores into
// zdata_05.big). False, after the warning a task line with that word gets,
// when the word names no task kind.
bool ReadTaskWord(TRun& run, const std::string& modeWord, TTaskRequest& request) {
  std::string colonForm = modeWord;
  std::replace(colonForm.begin(), colonForm.end(), ':', '|');
  const TTaskWord taskWord = SplitTaskWord(colonForm);
  const std::string word = TrimText(taskWord.Word);
  request.BigNumber = taskWord.BigNumber;
  if (!taskWord.Warning.empty()) run.Report(lvWarning, taskWord.Warning);
  if (word == "-r") {
    request.Kind = tkReplace;
  } else if (word == "-a") {
    request.Kind = tkAdd;
  } else if (word == "-ar") {
    request.Kind = tkAddOrReplace;
  } else {
    run.Eventer->NotCarriedOut(nullptr, "Unknown command '" + word + "'");
    return false;
  }
  return true;
}

TModeEnd ReplaceOrAdd(TRun& run, const std::string& word) {
  const std::string path = ExpandedPath(run, 2, false);
  TTaskRequest request;
  request.Name = "*";
  request.Source = ExpandedPath(run, 3, false);
  request.Compress = Argument(run.Arguments, 4) == "-c" || Argument(run.Arguments, 5) == "-c";
  const bool fileSystem = IsFileSystem(run, path);
  const bool archive = FileExists(path);
  if (!fileSystem && !archive) {
    run.Report(lvFatal, "Nothing found at " + path);
    return TModeEnd::Stop;
  }
  scnparser& parser = StartCollecting(run);
  if (fileSystem) {
    parser.MountFileSystem(path);
    ApplyOptions(run, true);
    if (ReadTaskWord(run, word, request)) parser.AddTasks(request);
  }
  if (archive) {
    parser.MountBig(path, kModeBigId);
    request.BigId = kModeBigId;
    if (ReadTaskWord(run, word, request)) parser.AddTasks(request);
  }
  TEnginePassPlan plan;
  plan.RootDir = run.Parser->RootDir;
  plan.Steps = {S::CopyGame, S::MountFileSystem, S::MountBigs,       S::ProcessTasks,
                S::BigWork,  S::RebuildFat,      S::WriteHeaderFiles};
  RunEnginePass(run, plan);
  return TModeEnd::GoOn;
}

// An empty archive in a transaction of its own, which its undo takes back.
TModeEnd CreateEmptyBig(TRun& run, const std::string& archiveName) {
  if (run.Plan) {
    run.Plan->Add(TPlanPart::Archive, archiveName,
                  FileExists(archiveName) ? "made anew and empty, replacing the file there"
                                          : "created empty",
                  kBigHeaderBytes);
    return TModeEnd::GoOn;
  }
  try {
    RecoverBeside(run, archiveName, false);
    TTransaction transaction(archiveName, archiveName, RunWarnings(run));
    transaction.KeepUndo(run.Undo);
    {
      TkeloBIG archive(archiveName);
      archive.Journal = &transaction.Journal();
      archive.CreateNew();
      archive.WriteDirectory(true);
      transaction.Journal().NoteFinalState(archiveName, archive.Stream.get());
      archive.Stream->Flush();
    }
    transaction.Commit();
    ReportUndoProblems(run, transaction);
  } catch (const std::exception& error) {
    run.Report(lvFatal, error.what());
    return TModeEnd::Stop;
  }
  return TModeEnd::GoOn;
}

TModeEnd CreateBig(TRun& run, const std::string&) {
  const std::string archiveName = ExpandedPath(run, 2, false);
  const std::string source = ExpandedPath(run, 3, false);
  if (source.empty()) return CreateEmptyBig(run, archiveName);
  if (!DirectoryExists(ExtractFilePath(archiveName))) {
    run.Report(lvFatal, "Cannot create " + archiveName + ": its folder does not exist");
    return TModeEnd::Stop;
  }
  // The engine creates the archive in the transaction that fills it, so
  // that undoing the run takes back both (and an archive it replaced comes
  // back).
  scnparser& parser = StartCollecting(run);
  parser.BigMounts.push_back({archiveName, kModeBigId, true});
  parser.AddTasks({tkAdd, "*", source, false, -1, kModeBigId});
  TEnginePassPlan plan;
  plan.Steps = {S::MountFileSystem, S::MountBigs, S::ProcessTasks, S::BigWork};
  RunEnginePass(run, plan);
  return TModeEnd::GoOn;
}

// What -makeover would make of an archive, from the same compaction the
// rewrite carries out.
TModeEnd PlanMakeover(TRun& run, const std::string& archiveName) {
  for (const std::string& anchor : AnchorsIn(ExtractFilePath(archiveName), false))
    run.Plan->Add(TPlanPart::FileSystem, "",
                  "first finish the stopped run that the journal of " + anchor +
                      " tells of (as -recover does)");
  TkeloBIG archive(archiveName);
  archive.Eventer = run.Eventer.get();
  archive.ReadOnly = true;
  try {
    archive.Open();
    const TkeloBIG::TCompaction compaction = archive.PlanRebuild();
    run.Plan->Add(TPlanPart::Archive, archiveName,
                  "rewritten without gaps through a copy: " + GroupedNumber(archive.Stream->Size()) +
                      " bytes become " + GroupedNumber(compaction.FinalSize),
                  compaction.FinalSize);
  } catch (const std::exception& error) {
    run.Report(lvFatal, error.what());
    return TModeEnd::Stop;
  }
  const std::string header = HeaderFileBeside(archiveName);
  if (!header.empty() && FileExists(header))
    run.Plan->Add(TPlanPart::FileSystem, "", "rewrite " + header,
                  16 + 8 * static_cast<int64_t>(archive.Entries().size()));
  return TModeEnd::GoOn;
}

TModeEnd Makeover(TRun& run, const std::string&) {
  const std::string archiveName = ExpandedPath(run, 2, false);
  if (!FileExists(archiveName)) {
    run.Report(lvFatal, "File not found: " + archiveName);
    return TModeEnd::GoOn;
  }
  if (run.Plan) return PlanMakeover(run, archiveName);
  // The archive and its header file change together or not at all.
  RecoverBeside(run, archiveName, false);
  TTransaction transaction(archiveName, archiveName, RunWarnings(run));
  transaction.KeepUndo(run.Undo);
  {
    TkeloBIG archive(archiveName);
    archive.Eventer = run.Eventer.get();
    archive.Journal = &transaction.Journal();
    if (!OpenArchive(run, archive)) return TModeEnd::Stop;
    transaction.Journal().NoteChange(archiveName);
    archive.Rebuild();
    const std::string header = HeaderFileBeside(archiveName);
    if (!header.empty() && FileExists(header)) {
      run.Report(lvNote, "Writing " + ExtractFileName(header) + "...");
      archive.SaveHeaderFile(header);
    }
    archive.Seal();
    if (archive.Stream) archive.Stream->Flush();
  }
  transaction.Commit();
  ReportUndoProblems(run, transaction);
  return TModeEnd::GoOn;
}

// The anchor of the undo history a path names: the FAT of a file system
// (a folder), or an archive; empty, after a fatal report, for neither.
std::string HistoryAnchor(TRun& run, std::string& shown) {
  shown = ExpandedPath(run, 2, false);
  const std::string root = ExpandedPath(run, 2, true);
  if (DirectoryExists(shown)) {
    if (IsFileSystem(run, root)) return root + run.FatFileName;
  } else if (FileExists(shown)) {
    return shown;
  }
  run.Report(lvFatal, "Nothing found at " + shown);
  return {};
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "no file" : text;
}

// Lists the undo records kept for a file system or an archive, newest
// first, on standard output: number, date, what ran, then the files it
// changed and the bytes the record holds.
TModeEnd History(TRun& run, const std::string&) {
  std::string shown;
  const std::string anchor = HistoryAnchor(run, shown);
  if (anchor.empty()) return TModeEnd::Stop;
  // A stopped run is finished first, as before any reading.
  RecoverBeside(run, anchor, true);
  const std::vector<TUndoRecord> records = ListUndoRecords(anchor);
  int64_t bytes = 0;
  for (const TUndoRecord& record : records) {
    bytes += record.Bytes;
    std::string head = std::to_string(record.Number) + "  ";
    std::string body = "   ";
    switch (record.State) {
      case TUndoRecordState::Complete:
        head += record.Date + "  " + UndoRecordTitle(record);
        body += "changed " + JoinedNames(record.Changed) + "; ";
        break;
      case TUndoRecordState::Unfinished:
        head += "(unfinished: " + record.Problem + ")";
        body += "cannot be undone; the next run that changes the game removes it; ";
        break;
      case TUndoRecordState::Damaged:
        head += record.Date + "  " + UndoRecordTitle(record);
        body += "damaged: " + record.Problem + "; cannot be undone; ";
        break;
    }
    body += "the record holds " + std::to_string(record.Bytes) + " bytes";
    if (run.Output) {
      run.Output(head);
      run.Output(body);
    }
  }
  run.Report(lvMessage, records.empty()
                            ? "No undo record of " + shown + " is kept"
                            : std::to_string(records.size()) +
                                  (records.size() == 1 ? " undo record" : " undo records") +
                                  " of " + shown + " hold " + std::to_string(bytes) + " bytes");
  return TModeEnd::GoOn;
}

// Undoes the newest runs kept in the undo history of a file system or an
// archive (COUNT, default 1), newest first, each as a transaction of its
// own. Refused before anything changes when a record cannot be undone.
TModeEnd Undo(TRun& run, const std::string&) {
  std::string shown;
  const std::string anchor = HistoryAnchor(run, shown);
  if (anchor.empty()) return TModeEnd::Stop;
  const std::string countText = Argument(run.Arguments, 3);
  int count = 1;
  if (!countText.empty()) {
    count = 0;
    for (const char c : countText)
      count = (c >= '0' && c <= '9' && count < 1000) ? count * 10 + (c - '0') : -1;
    if (count < 1 || countText.size() > 3) {
      run.Report(lvFatal, countText + " is no number of runs to undo (1 to 999)");
      return TModeEnd::Stop;
    }
  }
  try {
    if (run.Plan) {
      for (const std::string& journal : AnchorsIn(ExtractFilePath(anchor), false))
        run.Plan->Add(TPlanPart::FileSystem, "",
                      "first finish the stopped run that the journal of " + journal +
                          " tells of (as -recover does)");
    } else {
      RecoverBeside(run, anchor, false);
    }
    const TUndoPlan plan = PlanUndo(anchor, count);
    if (!plan.Refusal.empty()) {
      run.Report(lvFatal, plan.Refusal);
      return TModeEnd::Stop;
    }
    if (run.Plan) {
      for (const std::string& line : DescribeUndoPlan(plan))
        run.Plan->Add(TPlanPart::Undo, "", line);
      return TModeEnd::GoOn;
    }
    ApplyUndo(plan, shown, RunWarnings(run), [&run](const TUndoRecordPlan& record) {
      TUndoPlan one;
      one.Records.push_back(record);
      for (const std::string& line : DescribeUndoPlan(one))
        run.Report(lvNote, line);
      run.Report(lvMessage, "Undone: the run of " + record.Record.Date + " (" +
                                UndoRecordTitle(record.Record) + ")");
    });
  } catch (const TError& error) {
    run.Report(lvFatal, error.what());
    return TModeEnd::Stop;
  }
  return TModeEnd::GoOn;
}

// Finishes what a stopped run left on a file system (a folder) or an
// archive, and nothing else.
TModeEnd Recover(TRun& run, const std::string&) {
  const std::string path = Argument(run.Arguments, 2);
  if (path.empty()) {
    run.Report(lvFatal, "-recover needs a file system folder or an archive");
    return TModeEnd::Stop;
  }
  // Every journal in the folder: the file system's and those of the
  // archives beside it, whichever path names the game.
  const std::string shown = ExpandedPath(run, 2, false);
  const std::string folder =
      DirectoryExists(shown) ? ExpandedPath(run, 2, true) : ExtractFilePath(shown);
  if (run.Plan) {
    const std::vector<std::string> anchors = AnchorsIn(folder, true);
    for (const std::string& anchor : anchors)
      run.Plan->Add(TPlanPart::FileSystem, "",
                    "finish the stopped run of " + anchor + " and let go of its lock");
    if (anchors.empty()) run.Report(lvMessage, "Nothing to recover at " + shown);
    return TModeEnd::GoOn;
  }
  if (RecoverJournalsIn(folder, RunWarnings(run), true) == 0)
    run.Report(lvMessage, "Nothing to recover at " + shown);
  return TModeEnd::GoOn;
}

// Checks a file system or an archive and changes nothing: a journal that a
// stopped run left is reported, not recovered. The report goes to standard
// output, every problem also into the log; problems end the run with work
// left undone.
TModeEnd Verify(TRun& run, const std::string& word) {
  const std::string path = ExpandedPath(run, 2, false);
  StartCollecting(run);
  ApplyOptions(run, false);
  TVerifyOptions options;
  options.Full = word == "-verify=full";
  options.Threads = run.Threads;
  TVerifyResult result;
  std::string game;
  if (IsFileSystem(run, path)) {
    const TGame current = run.Parser->GetCurrentGame();
    game = current.Title + " (" + current.Codename + ")";
    run.Report(lvMessage, "Checking the file system at " + path);
    result =
        VerifyFileSystem(path, run.FatFileName, current, run.Parser->Configuration.Games, options);
  } else if (FileExists(path)) {
    run.Report(lvMessage, "Checking the archive " + path);
    result = VerifyArchive(path, options);
  } else {
    run.Report(lvFatal, "Nothing found at " + path);
    return TModeEnd::Stop;
  }
  for (const TVerifyProblem& problem : result.Problems) {
    const std::string line = ProblemLine(problem);
    if (run.Output) run.Output(line);
    run.Report(lvNote, "Problem: " + line);
  }
  const std::string summary = result.Summary(path, game);
  if (run.Output) run.Output(summary);
  run.Report(lvMessage, summary);
  if (!result.Problems.empty())
    run.Eventer->NotCarriedOut(
        nullptr, std::to_string(result.Problems.size()) +
                     (result.Problems.size() == 1 ? " problem" : " problems") + " found at " +
                     path + "; the report is on standard output");
  return TModeEnd::GoOn;
}

// Every regular file that the last component of the pattern matches, in the
// order the platform lists them. A read-only file has its attribute cleared
// first, as every file the program overwrites.
// A file the codec refuses (16 MiB or more to compress, corrupt data to
// decompress) stays as it was, and the files after it are still done.
TModeEnd ConvertFiles(TRun& run, const std::string& word) {
  const bool compress = word == "-compress";
  const std::string pattern = ExpandedPath(run, 2, false);
  const std::string directory = ExtractFilePath(pattern);
  const std::vector<std::string> names = FindFiles(directory, ExtractFileName(pattern));
  if (names.empty()) run.Eventer->NotCarriedOut(nullptr, "No file matches " + pattern);
  if (run.Plan) {
    for (const std::string& name : names) {
      TFileStamp stamp;
      const int64_t size = GetFileStamp(directory + name, stamp) ? stamp.Size : 0;
      run.Plan->Add(TPlanPart::Command, "",
                    std::string(compress ? "compress " : "decompress ") + directory + name +
                        " in place: " + GroupedNumber(size) + " bytes now",
                    size);
    }
    return TModeEnd::GoOn;
  }
  // Files are converted by the workers, each in place; what happened to
  // each is reported in the order of the names.
  std::vector<std::optional<std::string>> errors(names.size());
  const TWorkerPool pool(run.Threads);
  std::vector<TDecodeBuffer> decodeBuffers(pool.Threads());  // one per worker
  TOrderedWork work;
  work.Count = names.size();
  work.Work = [&](size_t i, size_t worker) {
    const std::string fileName = directory + names[i];
    try {
      ClearReadOnly(fileName);
      if (compress) {
        CompressFile(fileName, run.Compression);
      } else {
        DecompressFile(fileName, &decodeBuffers[worker]);
      }
    } catch (const TError& error) {
      errors[i] = error.what();
    }
  };
  work.Finish = [&](size_t i) {
    const std::string& name = names[i];
    run.Report(lvNote, (compress ? "Compressing " : "Decompressing ") + name);
    if (errors[i])
      run.Eventer->NotCarriedOut(nullptr, (compress ? "Compressing " : "Decompressing ") + name +
                                              " failed, the file is left as it was: " + *errors[i]);
  };
  pool.RunOrdered(work);
  return TModeEnd::GoOn;
}

// The modes, in the order they are tested: "-recover" before the "-r..."
// modes, which it would otherwise be one of. Arguments is the usage's
// synopsis and also tells where switches may stand: every word of it but a
// bracketed switch ("[-c]") is an argument the mode reads in place.
enum TModeTraits : uint8_t {
  kPlain = 0,
  kByHead = 1,    // the first two characters of the word count
  kExtracts = 2,  // writes extracted files, so -decompressed has an effect
};

struct TBatchMode {
  std::array<std::string_view, 2> Words;  // the second empty for a mode of one word
  uint8_t Traits;                         // TModeTraits
  std::string_view Arguments;
  std::string_view Does;  // lines after the first start with "\n"
  TModeEnd (*Run)(TRun& run, const std::string& word);
};

constexpr TBatchMode kModes[] = {
    {{"-recover"},
     kPlain,
     "PATH",
     "finish what a stopped run left on a file system\nor archive: roll it back, or clear up"
     " after it",
     Recover},
    {{"-depackfs"}, kExtracts, "DIR OUTDIR", "extract every archive of a file system", DepackFs},
    {{"-depackbig"}, kExtracts, "BIG OUTDIR", "extract one archive", DepackBig},
    {{"-createfs"},
     kPlain,
     "DIR SOURCE",
     "create a file system from the files SOURCE matches",
     CreateFs},
    {{"-fix"}, kPlain, "DIR", "rebuild the FAT and the header files", Fix},
    {{"-l", "-ld"},
     kPlain,
     "PATH [LISTFILE]",
     "list a file system or archive (-ld: what differs from the FAT)",
     List},
    {{"-e"}, kExtracts, "PATH PATTERN TARGETDIR", "extract files", ExtractOrDelete},
    {{"-del"}, kPlain, "PATH PATTERN", "delete files", ExtractOrDelete},
    {{"-r", "-a"},
     kByHead,
     "PATH SOURCE [-c]",
     "replace or add files (-c: compressed)",
     ReplaceOrAdd},
    {{"-createbig"}, kPlain, "BIG [SOURCE]", "create an archive", CreateBig},
    {{"-makeover"}, kPlain, "BIG", "rewrite an archive without gaps", Makeover},
    {{"-verify", "-verify=full"},
     kPlain,
     "PATH",
     "check a file system or archive and change nothing;\n=full also decodes every compressed"
     " entry and\nparses every FSH image; exit code 2 when a\nproblem is found",
     Verify},
    {{"-history"},
     kPlain,
     "PATH",
     "list the undo records kept for a file system or\narchive, newest first",
     History},
    {{"-undo"},
     kPlain,
     "PATH [COUNT]",
     "undo the newest COUNT runs (default 1) on a file\nsystem or archive, newest first",
     Undo},
    {{"-compress", "-decompress"},
     kPlain,
     "FILES",
     "compress or decompress files in place",
     ConvertFiles},
    {{"-images"},
     kPlain,
     "PATH PATTERN OUTDIR",
     "export the pictures of matching FSH files as PNG\nfiles, a folder per file",
     ExportImages},
    {{"-packimages"}, kPlain, "FOLDER TARGET", "make an FSH file again from its folder", PackImages},
    {{"-browse"},
     kPlain,
     "PATH OUTDIR",
     "write a web page of every file of a file system\nor archive, with the FAT's agreement and the\npictures of its FSH files: OUTDIR/index.html",
     Browse},
};

const TBatchMode* ModeOf(const std::string& word) {
  for (const TBatchMode& mode : kModes)
    for (const std::string_view name : mode.Words)
      if (!name.empty() && ((mode.Traits & kByHead) ? word.substr(0, 2) == name : word == name))
        return &mode;
  return nullptr;
}

}  // namespace

bool IsBatchModeWord(const std::string& word) {
  return ModeOf(word) != nullptr;
}

TBatchModeShape BatchModeShape(const std::string& word) {
  TBatchModeShape shape;
  const TBatchMode* mode = ModeOf(word);
  if (!mode) return shape;
  const std::string arguments(mode->Arguments);
  size_t at = 0;
  while (at < arguments.size()) {
    const size_t end = std::min(arguments.find(' ', at), arguments.size());
    const std::string item = arguments.substr(at, end - at);
    if (item.starts_with("[-"))
      shape.Switches.push_back(item.substr(1, item.size() - 2));
    else
      ++shape.Arguments;
    at = end + 1;
  }
  return shape;
}

TModeEnd RunBatchMode(TRun& run) {
  const std::string word = Argument(run.Arguments, 1);
  const TBatchMode* mode = ModeOf(word);
  if (run.Switches.Flag("decompressed") && !(mode && (mode->Traits & kExtracts)))
    run.Report(lvWarning, "-decompressed has an effect only with -e, -depackfs and -depackbig");
  return mode ? mode->Run(run, word) : TModeEnd::NoMode;
}

std::string BatchModeUsage() {
  constexpr size_t kColumn = 30;  // where what a mode does starts
  std::string text;
  for (const TBatchMode& mode : kModes) {
    std::string line = " ";
    for (const std::string_view name : mode.Words) {
      if (name.empty()) continue;
      line += (line.size() > 1 ? " | " : " ") + std::string(name) +
              ((mode.Traits & kByHead) ? "..." : "");
    }
    line += ' ';
    line += mode.Arguments;
    line += std::string(line.size() + 2 > kColumn ? 2 : kColumn - line.size(), ' ');
    for (const char c : mode.Does)
      line += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
    text += line + "\n";
  }
  return text;
}

}  // namespace kelofs
