#include "driver/engine_pass.h"

#include <algorithm>

#include "driver/run_flow.h"
#include "fs/kfs.h"
#include "platform/interrupt.h"
#include "script/scnparser.h"

namespace kelofs {

TEnginePassPlan ScriptEnginePlan(const scnparser& parser) {
  TEnginePassPlan plan;
  plan.RootDir = parser.RootDir;
  plan.Steps = {TEngineStep::CopyGame, TEngineStep::MountFileSystem, TEngineStep::MountBigs,
                TEngineStep::ProcessTasks, TEngineStep::BigWork};
  plan.ReadOnly = !parser.Tasks.Items().empty() &&
                  std::all_of(parser.Tasks.Items().begin(), parser.Tasks.Items().end(),
                              [](const TTask& t) { return t.Kind == tkExtract; }) &&
                  std::none_of(parser.BigMounts.begin(), parser.BigMounts.end(),
                               [](const TBigMount& m) { return m.IsNew; });
  if (plan.ReadOnly) return plan;
  plan.Steps.push_back(TEngineStep::RebuildFat);
  if (parser.WriteBhFiles) plan.Steps.push_back(TEngineStep::WriteHeaderFiles);
  return plan;
}

std::vector<std::string> KfsEnginePass(TRun& run, const TEnginePassPlan& plan) {
  std::vector<std::string> fileList;
  // The engine lives for this pass only; leaving the scope by an error
  // frees it as well.
  TKFS engine(plan.RootDir);
  engine.FatFileName = plan.FatFileName;
  engine.Eventer = run.Eventer.get();
  engine.DecompressExtracts = plan.Decompress;
  engine.Threads = run.Threads;
  engine.Compression = run.Compression;
  engine.ReadOnly = plan.ReadOnly;
  engine.Plan = run.Plan.get();
  engine.NewFileSystem = plan.NewFileSystem;
  engine.Undo = run.Undo;
  scnparser& parser = *run.Parser;
  for (const TEngineStep step : plan.Steps) {
    switch (step) {
      case TEngineStep::CopyGame:
        engine.Game = parser.GetCurrentGame();
        break;
      case TEngineStep::MountFileSystem:
        engine.MountFileSystem();
        break;
      case TEngineStep::MountBigs:
        engine.MountBigs(parser.BigMounts);
        break;
      case TEngineStep::ProcessTasks:
        // The tasks leave the script engine by copy: the engine takes the
        // streams it opens, the script engine keeps its list.
        engine.ProcessTasks(parser.Tasks.Items());
        break;
      case TEngineStep::BigWork:
        engine.BigWork();
        break;
      case TEngineStep::RebuildFat:
        engine.RebuildFat();
        break;
      case TEngineStep::WriteHeaderFiles:
        engine.WriteHeaderFiles();
        break;
      case TEngineStep::UnpackFileSystem:
        engine.UnpackFileSystem(plan.UnpackDirectory, plan.Decompress);
        break;
      case TEngineStep::FileList:
        fileList = engine.FileList(plan.AllFiles);
        break;
    }
    ThrowIfInterrupted();
  }
  // Every step is done: the pass's changes become final. Leaving by an
  // error instead rolls them back with the engine.
  engine.Commit();
  return fileList;
}

std::vector<std::string> RunEnginePass(TRun& run, const TEnginePassPlan& plan) {
  TEnginePassPlan withFat = plan;
  withFat.FatFileName = run.FatFileName;
  return run.EnginePass ? run.EnginePass(run, withFat) : KfsEnginePass(run, withFat);
}

}  // namespace kelofs
