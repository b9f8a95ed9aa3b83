// The hand-over from the script engine to the file-system engine. A pass is
// described by a plan (root directory and the engine's calls in order), so
// the script run and every batch mode state their pass as data and one
// function carries any plan out.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelofs {

struct TRun;
class scnparser;

// One call of the pass, in the order the plan lists them. CopyGame copies
// the script engine's current game (GetCurrentGame) into the engine's Game;
// MountBigs takes the script engine's BigMounts, ProcessTasks its Tasks.
enum class TEngineStep {
  CopyGame,
  MountFileSystem,
  MountBigs,
  ProcessTasks,
  BigWork,
  RebuildFat,
  WriteHeaderFiles,
  UnpackFileSystem,
  FileList,
};

struct TEnginePassPlan {
  std::string RootDir;  // empty: no file system (only separate archives)
  std::vector<TEngineStep> Steps;
  std::string UnpackDirectory;  // UnpackFileSystem: the output directory
  bool Decompress = false;      // UnpackFileSystem and extraction tasks: write
                                // compressed files decompressed
  bool AllFiles = true;         // FileList: every entry, or only those that
                                // differ from the FAT
  bool ReadOnly = false;        // the pass only reads the game (TKFS::ReadOnly)
  bool NewFileSystem = false;   // a dry run of a file system not made yet
                                // (TKFS::NewFileSystem)
  // The FAT file name relative to RootDir; RunEnginePass gives every plan
  // that of the run.
  std::string FatFileName = "fifa.fat";
};

// Carries out a plan, reporting to the run's hub. Returns the list that
// FileList made (empty when the plan has no FileList step). Errors that the
// engine does not catch itself propagate.
using TEnginePass = std::function<std::vector<std::string>(TRun& run, const TEnginePassPlan& plan)>;

// The pass of the program: a TKFS with plan.RootDir, plan.FatFileName and
// the run's hub is created, its calls made in the plan's order (CopyGame copies the script
// engine's current game, MountBigs gets its BigMounts, ProcessTasks a copy
// of its Tasks) and the engine freed, also when a call throws: its
// destructor frees the task streams, closes the archives and the FAT and
// deletes the temporary files left behind. Nothing is caught.
std::vector<std::string> KfsEnginePass(TRun& run, const TEnginePassPlan& plan);

// The pass after a script run: the script engine's RootDir; CopyGame,
// MountFileSystem, MountBigs, ProcessTasks, BigWork, RebuildFat, and
// WriteHeaderFiles only while the script engine's WriteBhFiles is set. A
// script whose tasks only extract, and that creates no archive, reads the
// game and leaves it as it is: its pass is ReadOnly, without RebuildFat and
// WriteHeaderFiles.
TEnginePassPlan ScriptEnginePlan(const scnparser& parser);

// Runs a plan, with the run's FatFileName, through run.EnginePass, or
// KfsEnginePass when the run has none set.
std::vector<std::string> RunEnginePass(TRun& run, const TEnginePassPlan& plan);

}  // namespace kelofs
