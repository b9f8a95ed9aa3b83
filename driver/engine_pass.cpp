#include "driver/engine_pass.h"

#include "driver/run_flow.h"
#include "platform/error.h"
#include "script/scnparser.h"

namespace kelofs {

TEnginePassPlan ScriptEnginePlan(const scnparser& parser) {
  TEnginePassPlan plan;
  plan.RootDir = parser.RootDir;
  plan.Steps = {TEngineStep::CopyGame,     TEngineStep::MountFileSystem, TEngineStep::MountBigs,
                TEngineStep::ProcessTasks, TEngineStep::BigWork,         TEngineStep::RebuildFat};
  if (parser.WriteBhFiles) plan.Steps.push_back(TEngineStep::WriteHeaderFiles);
  return plan;
}

std::vector<std::string> RunEnginePass(TRun& run, const TEnginePassPlan& plan) {
  if (!run.EnginePass) throw TError("No file-system engine in this build");
  return run.EnginePass(run, plan);
}

}  // namespace kelofs
