/*
 * Carries out the -images and -packimages modes. ExportImages classifies PATH in this order: a
 * directory holding the run's FAT file, then an existing file (an archive), then any other
 * directory (loose files). For the first two it mounts PATH in the script engine, queues one
 * extract task into a staging folder inside OUTDIR and runs a read-only engine pass. It then feeds
 * the staged or matching loose files to ExportImageFolders and deletes the staging folder. Both
 * modes read the shared image options first, and under a dry-run plan they only record a command.
 */
#include "driver/image_modes.h"

#include <exception>

#include "driver/engine_pass.h"
#include "driver/options.h"
#include "driver/run_flow.h"
#include "formats/big_archive.h"
#include "fs/image_folder.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/shell_files.h"
#include "platform/text_compare.h"
#include "script/paths.h"
#include "script/scnparser.h"

namespace kelofs {

namespace {

// Where the files of a file system or archive are extracted, as stored,
// before their folders are made; removed afterwards.
constexpr char kStagingName[] = "~extracted";
// The mount id that ties MountBig to the extract task's last field, so the pattern is looked up in
// that archive only.
constexpr char kModeBigId[] = "big01";

// Expands script variables before normalizing. Directory arguments are later joined to names by
// plain concatenation, as outDir is with kStagingName.
std::string PathArgument(TRun& run, size_t n, bool asDirectory) {
  return NormalizePath(run.Parser->ExpandVariables(Argument(run.Arguments, n)), asDirectory);
}

// Captures run by reference: the reporter must not outlive the mode call it is made in.
TImageReport Reporter(TRun& run) {
  return [&run](TLevel level, const std::string& text) { run.Report(level, text); };
}

// The options the image modes share; false after a fatal report for a
// -imagequality value that names no quality.
bool ReadImageOptions(TRun& run, TImageOptions& options) {
  options.Threads = run.Threads;
  options.Compression = run.Compression;
  const std::string quality = run.Switches.Value("imagequality");
  // No switch, or "best" in any case, selects Best; any other unknown word stops the run.
  if (quality.empty() || SameTextIgnoreCase(quality, "best")) {
    options.Quality = TDxtQuality::Best;
  } else if (SameTextIgnoreCase(quality, "fast")) {
    options.Quality = TDxtQuality::Fast;
  } else {
    run.Report(lvFatal, "-imagequality=" + quality +
                            " names no quality: use -imagequality=best (the default) or fast");
    return false;
  }
  return true;
}

// Extracts what pattern matches in a file system or archive, as stored, into
// staging, through the engine pass -e makes.
void ExtractStored(TRun& run, const std::string& path, bool fileSystem, const std::string& pattern,
                   const std::string& staging) {
  run.Report(lvSection, "parse");
  scnparser& parser = *run.Parser;
  const std::string gameType = run.Switches.Value("gametype");
  // Without -gametype the parser keeps its own game selection.
  if (!gameType.empty()) parser.SelectGameType(gameType);
  if (fileSystem) {
    parser.MountFileSystem(path);
    // An empty last field means the task works on the mounted file system rather than a named
    // archive.
    parser.AddTasks({tkExtract, pattern, staging, false, -1, ""});
  } else {
    parser.MountBig(path, kModeBigId);
    parser.AddTasks({tkExtract, pattern, staging, false, -1, kModeBigId});
  }
  // Built here instead of by ScriptEnginePlan: ReadOnly and no RebuildFat or WriteHeaderFiles, so
  // extracting never rewrites the FAT or header files.
  TEnginePassPlan plan;
  plan.RootDir = parser.RootDir;
  plan.ReadOnly = true;
  plan.Steps = {TEngineStep::MountFileSystem, TEngineStep::CopyGame, TEngineStep::MountBigs,
                TEngineStep::ProcessTasks, TEngineStep::BigWork};
  // The returned list is ignored: the plan has no FileList step. RunEnginePass substitutes the
  // run's FAT file name.
  RunEnginePass(run, plan);
}

}  // namespace

TModeEnd ExportImages(TRun& run, const std::string&) {
  const std::string path = PathArgument(run, 2, false);
  const std::string pattern = Argument(run.Arguments, 3);
  const std::string outDir = PathArgument(run, 4, true);
  TImageOptions options;
  // Options are checked before the arguments, so a bad -imagequality is reported even when
  // arguments are missing.
  if (!ReadImageOptions(run, options)) return TModeEnd::Stop;
  if (pattern.empty() || outDir.empty()) {
    run.Report(lvFatal, "-images needs PATH PATTERN OUTDIR");
    return TModeEnd::Stop;
  }
  // Under a plan nothing on disk is checked or touched; the run goes on.
  if (run.Plan) {
    run.Plan->Add(TPlanPart::Command, "",
                  "export the pictures of " + pattern + " at " + path + " into " + outDir);
    return TModeEnd::GoOn;
  }
  const std::string fatName = run.FatFileName;
  // A directory counts as a file system only if it holds the FAT file. With "fifa.fat", a folder
  // lacking it is read as loose files.
  const bool fileSystem = DirectoryExists(path) && FileExists(NormalizePath(path, true) + fatName);
  const bool archive = !fileSystem && FileExists(path);
  const bool loose = !fileSystem && !archive && DirectoryExists(path);
  if (!fileSystem && !archive && !loose) {
    run.Report(lvFatal, "Nothing found at " + path);
    return TModeEnd::Stop;
  }
  try {
    ForceDirectories(outDir);
  } catch (const std::exception& error) {
    run.Report(lvFatal, "Error creating " + outDir + ": " + error.what());
    return TModeEnd::Stop;
  }

  std::vector<TImageSource> sources;
  // Inside outDir, which is why outDir was created first.
  const std::string staging = outDir + kStagingName + kPathDelimiter;
  const std::string from = loose ? NormalizePath(path, true) : staging;
  if (!loose) {
    ForceDirectories(staging);
    ExtractStored(run, path, fileSystem, pattern, staging);
  }
  // Staging holds only what the extract matched, so "*" takes all of it. Loose names are matched
  // on disk through EncodeFileName.
  for (const std::string& name : FindFiles(from, loose ? EncodeFileName(pattern) : "*"))
    sources.push_back({name, from + name});
  // An empty match is reported as not carried out, but ExportImageFolders still runs and the final
  // counts are still printed.
  if (sources.empty())
    run.Eventer->NotCarriedOut(nullptr, "No file matches " + pattern + " at " + path);

  TImageCounts counts;
  try {
    counts = ExportImageFolders(sources, outDir, options, Reporter(run));
  } catch (...) {
    if (!loose) ShellDeletePath(outDir + kStagingName);
    throw;
  }
  if (!loose) ShellDeletePath(outDir + kStagingName);
  run.Report(lvMessage, "Exported " + std::to_string(counts.Pictures) + " pictures of " +
                            std::to_string(counts.Files) + " FSH files to " + outDir + "; " +
                            std::to_string(counts.Skipped) + " images not exported");
  return TModeEnd::GoOn;
}

TModeEnd PackImages(TRun& run, const std::string&) {
  const std::string folder = PathArgument(run, 2, true);
  const std::string target = PathArgument(run, 3, false);
  TImageOptions options;
  if (!ReadImageOptions(run, options)) return TModeEnd::Stop;
  if (folder.empty() || target.empty()) {
    run.Report(lvFatal, "-packimages needs FOLDER TARGET");
    return TModeEnd::Stop;
  }
  if (run.Plan) {
    run.Plan->Add(TPlanPart::Command, "", "pack the image folder " + folder + " into " + target);
    return TModeEnd::GoOn;
  }
  // Only the folder must exist; the target is left to PackImageFolder.
  if (!DirectoryExists(folder)) {
    run.Report(lvFatal, "Nothing found at " + folder);
    return TModeEnd::Stop;
  }
  try {
    const TImageCounts counts = PackImageFolder(folder, target, options, Reporter(run));
    run.Report(lvMessage, "Packed " + folder + " into " + target + ": " +
                              std::to_string(counts.Pictures) + " pictures, " +
                              std::to_string(counts.Edited) + " of them encoded again");
  } catch (const TError& error) {
    // Every image that failed was reported: all of them are shown.
    run.Report(lvFatal, error.what());
    return TModeEnd::StopWithStatistics;
  }
  return TModeEnd::GoOn;
}

}  // namespace kelofs
