// The script engine: one object per run holds everything a run collects
// before the file-system engine starts (lines, variables, tasks, mounts,
// configuration, switches), reads and runs scripts, and loads the
// configuration. It composes the variable store, the configuration loader,
// the task list and the runner with its command table (this class).
//
// Life cycle: construct, set Eventer, LoadConfiguration, then RunScript or
// RunLines (any number of times; nothing is ever cleared), then read the
// results. Messages go to Eventer with the parser as sender (null Eventer:
// silent). Platform errors while a line runs or an included file is read are
// not caught here; they end the run of the list and reach the caller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "progress/eventer.h"
#include "progress/run_plan.h"
#include "script/boundary.h"
#include "script/big_mount.h"
#include "script/configuration.h"
#include "script/task.h"
#include "script/task_list.h"
#include "script/variables.h"

namespace kelofs {

// A control-flow request that InterpretLine hands back to the runner.
enum class TDirectiveKind { Goto, Include, If, Else, Break };
struct TDirective {
  TDirectiveKind Kind = TDirectiveKind::Break;
  std::string Argument;  // Goto: the label; Include: the absolute file name
  bool Holds = false;    // If: the condition's value
};

// One line as the commands see it after the line model has run.
struct TCommandLine {
  std::string Trimmed;     // the whole trimmed line
  std::string Command;     // command word, cut before "|" when it has one
  std::string Argument;    // the rest of the line, trimmed and expanded
  int32_t BigNumber = -1;  // number after "|" in the command word, 0..99
};

// Bounds on includes: a file is included at most this many times per run,
// and no include may make the running list longer than this.
inline constexpr int kMaxIncludesOfOneFile = 64;
inline constexpr size_t kMaxRunningLines = 1000000;

class scnparser {
 public:
  scnparser() = default;
  scnparser(const scnparser&) = delete;
  scnparser& operator=(const scnparser&) = delete;

  TTaskList Tasks;
  TVariableStore Variables;
  std::string RootDir;  // absolute, ending in the separator; empty: none
  TBigMountArray BigMounts;
  std::vector<std::string> Lines;
  bool WriteBhFiles = true;
  TFshHashing FshHashing = TFshHashing::RetrieveAndRandom;
  std::string FshHash;
  std::string GameType;          // codename of the current game
  TEventer* Eventer = nullptr;   // not owned
  TConfiguration Configuration;  // games and default game type among them
  std::vector<std::string> ConfigFiles;
  // Set for a dry run: the commands that would write (copy, mkdir, rmdir,
  // write registry) tell the plan what they would do and change nothing.
  // Not owned.
  TRunPlan* Plan = nullptr;
  // Set while a script runs confined: copy, mkdir, rmdir, write registry,
  // createbig and extraction targets outside it are refused (a counted
  // warning). Mounting a file system or an archive widens it by that
  // folder or file. Empty: no limit (the batch modes, -unconfined).
  std::optional<TScriptBoundary> Boundary;

  // --- running scripts (scnparser.cpp) ---
  // Reads the file into Lines (replacing them) and runs them. A UTF-8
  // byte-order mark at the start of the file is skipped; a file that starts
  // with a UTF-16 byte-order mark is refused (lvFatal) and nothing runs.
  void RunScript(const std::string& fileName);
  // Runs a list in place; includes insert their lines into it. A line of
  // two or more words whose first word is no command is a warning naming
  // the file (none for a list that no file gave), the line and the word.
  void RunLines(std::vector<std::string>& list);
  std::optional<TDirective> InterpretLine(const std::string& line);

  // --- adding work for the file-system engine (work.cpp) ---
  // The calls behind "mountfs", "mountbig", "createbig", the task lines,
  // "fshhashing" and "gametype", made by those commands and by the batch
  // modes alike. Arguments are taken as given: nothing is split at commas or
  // expanded; relative paths are made absolute. A refusal is reported,
  // counted as not carried out, and adds nothing.
  void MountFileSystem(const std::string& directory);
  // An existing archive, and one to be created by the engine pass.
  void MountBig(const std::string& fileName, const std::string& id);
  void CreateBig(const std::string& fileName, const std::string& id);
  // Appends the task records the request makes (one per matching source
  // file for the replace and add kinds) with the current FSH hashing mode
  // and hash.
  void AddTasks(const TTaskRequest& request);
  // An unknown word leaves the mode as it is.
  void SelectFshHashing(const std::string& word);
  // A codename no configured game has selects the default game (a warning
  // counted as not carried out).
  void SelectGameType(const std::string& codename);

  // --- variables (variables.cpp) ---
  void SetVariable(const std::string& name, const std::string& value, TVariableKind kind);
  std::string ExpandVariables(const std::string& text);
  std::string EvaluateValue(const std::string& text);

  // --- configuration (scnparser.cpp, through TConfigLoader) ---
  void AddConfigFile(const std::string& name);
  // Loads every source into Configuration; a document that names a default
  // game makes it the current game. The progress title and sections go to
  // Eventer.
  void LoadConfiguration();
  // Merges one document; any error sends the "not well formed" warning and
  // skips the rest of the document. Never throws for bad content.
  void LoadConfigDocument(TStream& stream);
  // A copy of the first game whose codename equals GameType; all fields
  // empty when there is none.
  TGame GetCurrentGame() const;

  // --- task list (task_lines.cpp) ---
  // Appends a copy of task to Tasks.
  void AddTask(const TTask& task);
  // Tasks.IsDefined.
  bool IsTaskDefined(const std::string& name, TTaskKind kind) const;

 private:
  using THandler = std::optional<TDirective> (scnparser::*)(const TCommandLine&);
  struct TCommand {
    const char* Word;
    THandler Handler;
    bool OneWordLine;  // also matches a trimmed line equal to the word
  };
  static const std::vector<TCommand>& Commands();

  // Where a line of the running list came from: its file (empty for lines
  // no file gave) and its number there, from 1.
  struct TLineOrigin {
    std::string File;
    size_t Line = 0;
  };
  using TOrigins = std::vector<TLineOrigin>;

  void Report(TLevel level, const std::string& text);
  // An lvWarning counted as a command or task that was not carried out.
  void NotCarriedOut(const std::string& text);
  // The lines of a script or included file; nullopt after an lvFatal for a
  // UTF-16 file.
  std::optional<std::vector<std::string>> ReadScript(const std::string& fileName);
  void RunLinesFrom(std::vector<std::string>& list, const std::string& fileName);
  // False, after the refusal's counted warning (and its line in the
  // plan), when the boundary does not let command write path.
  bool MayWrite(const std::string& command, const std::string& path);
  // A line of a dry run's plan, also noted in the log.
  void Planned(TPlanPart part, const std::string& text, int64_t bytes = 0);
  // Passes on what the registry had to say (skipped lines, refused writes).
  void ReportRegistryNotes();
  // The line model and commands; InterpretLine adds the handling of paths
  // on drives that do not exist.
  std::optional<TDirective> InterpretCommandLine(const std::string& line);
  // The "set" command: runs on the argument as written, before expansion.
  void AssignVariable(const std::string& argument);
  TConfigLoader ConfigLoader();
  // Passes the progress title and sections of Configuration to Eventer.
  void ApplyProgressSettings();
  void Include(std::vector<std::string>& list, TOrigins& origins, size_t at,
               const std::string& fileName);

  // Commands (commands.cpp), in the order of the command table.
  std::optional<TDirective> CommandSet(const TCommandLine& line);
  std::optional<TDirective> CommandInclude(const TCommandLine& line);
  std::optional<TDirective> CommandBreak(const TCommandLine& line);
  std::optional<TDirective> CommandIf(const TCommandLine& line);
  std::optional<TDirective> CommandElse(const TCommandLine& line);
  std::optional<TDirective> CommandGoto(const TCommandLine& line);
  std::optional<TDirective> CommandMountFs(const TCommandLine& line);
  std::optional<TDirective> CommandMountBig(const TCommandLine& line);
  std::optional<TDirective> CommandCreateBig(const TCommandLine& line);
  std::optional<TDirective> CommandDisableBh(const TCommandLine& line);
  std::optional<TDirective> CommandCopy(const TCommandLine& line);
  std::optional<TDirective> CommandTrace(const TCommandLine& line);
  std::optional<TDirective> CommandMkdir(const TCommandLine& line);
  std::optional<TDirective> CommandRmdir(const TCommandLine& line);
  std::optional<TDirective> CommandFshHashing(const TCommandLine& line);
  std::optional<TDirective> CommandFshHash(const TCommandLine& line);
  std::optional<TDirective> CommandGameType(const TCommandLine& line);
  std::optional<TDirective> CommandProgressBar(const TCommandLine& line);
  std::optional<TDirective> CommandWrite(const TCommandLine& line);

  // Adding work (work.cpp). AddBigMount appends the mount unless its file or
  // id is taken.
  void AddBigMount(const std::string& fileName, const std::string& id, bool isNew);
  bool IsBigIdMounted(const std::string& id) const;
  // False after reporting when a task for id would have nothing to work on.
  bool CheckMounted(const std::string& id);
  void AddStoringTasks(const TTaskRequest& request);
  void AddNamedTask(const TTaskRequest& request);

  // Task lines (task_lines.cpp).
  std::optional<TDirective> CommandReplace(const TCommandLine& line);
  std::optional<TDirective> CommandAdd(const TCommandLine& line);
  std::optional<TDirective> CommandAddOrReplace(const TCommandLine& line);
  std::optional<TDirective> CommandExtract(const TCommandLine& line);
  std::optional<TDirective> CommandDelete(const TCommandLine& line);
  void StoreTaskLine(const TCommandLine& line, TTaskKind kind);

  TLineOrigin currentOrigin_;  // of the line being interpreted
  // Set while LoadConfiguration runs: without any registry, its reads are
  // covered by one note instead of a warning each.
  bool loadingConfiguration_ = false;
  std::map<std::string, int> includeCounts_;  // by case-folded file name
};

}  // namespace kelofs
