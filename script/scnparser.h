// The script engine: one object per run holds everything a run collects
// before the file-system engine starts (lines, variables, tasks, mounts,
// games, switches), reads and runs scripts, and loads the configuration.
//
// Life cycle: construct, set Eventer, LoadConfiguration, then RunScript or
// RunLines (any number of times; nothing is ever cleared), then read the
// results. Messages go to Eventer with the parser as sender (null Eventer:
// silent). Platform errors while a line runs or an included file is read are
// not caught here; they end the run of the list and reach the caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "progress/eventer.h"
#include "script/big_mount.h"
#include "script/configuration.h"
#include "script/task.h"
#include "script/variables.h"

namespace pugi {
class xml_node;
}

namespace kelofs {

// A control-flow request that InterpretLine hands back to the runner.
// Keyword: "goto" (Argument: label), "include" (absolute file name), "if"
// ("true" or "false"), "else" or "break" (empty).
struct TDirective {
  std::string Keyword;
  std::string Argument;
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

// Name of the script that batch modes generate; it runs without the
// "File not found" and "Script done" messages.
inline constexpr const char* kTmpScriptName = "~tmpscript";

class scnparser {
 public:
  scnparser() = default;
  scnparser(const scnparser&) = delete;
  scnparser& operator=(const scnparser&) = delete;

  TTaskArray Tasks;
  TVariableArray Variables;
  std::string RootDir;  // absolute, ending in the separator; empty: none
  TBigMountArray BigMounts;
  std::vector<std::string> Lines;
  bool WriteBhFiles = true;
  uint8_t FshHashing = 2;  // "retrieve_and_random"
  std::string FshHash;
  std::string GameType;
  std::string DefaultGameType;
  TEventer* Eventer = nullptr;  // not owned
  TGameArray Games;
  std::vector<std::string> ConfigFiles;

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

  // --- variables (variables.cpp) ---
  void SetVariable(const std::string& name, const std::string& value, TVariableKind kind);
  std::string ExpandVariables(const std::string& text);
  std::string EvaluateValue(const std::string& text);

  // --- configuration (configuration.cpp) ---
  void AddConfigFile(const std::string& name);
  void LoadConfiguration();
  // Merges one document; any error sends the "not well formed" warning and
  // skips the rest of the document. Never throws for bad content.
  void LoadConfigDocument(TStream& stream);
  // Parts of the merge; they throw TError on content errors.
  void ReadVariables(const pugi::xml_node& node);
  std::string ReadValue(const pugi::xml_node& valueElement);
  void ReadFatExceptions(const pugi::xml_node& filesystemElement,
                         TFatExceptionTable& fatExceptions);
  void ReadProgressBar(const pugi::xml_node& rootElement);
  // A copy of the first game whose codename equals GameType; all fields
  // empty when there is none.
  TGame GetCurrentGame() const;

  // --- task list (task_lines.cpp) ---
  // Appends a copy of task to Tasks.
  void AddTask(const TTask& task);
  // True when kind is tkReplace, tkAdd or tkAddOrReplace and Tasks holds a
  // task of that kind whose Name equals name exactly; false for other kinds.
  // Answered from an index that follows Tasks as it grows (also when tasks
  // are appended to it directly) and is rebuilt when Tasks shrinks or its
  // last indexed task changes; other tasks changed in place are not seen.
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
  // Passes on what the registry had to say (skipped lines, refused writes).
  void ReportRegistryNotes();
  // The line model and commands; InterpretLine adds the handling of paths
  // on drives that do not exist.
  std::optional<TDirective> InterpretCommandLine(const std::string& line);
  // The "set" command: runs on the argument as written, before expansion.
  void AssignVariable(const std::string& argument);
  void MergeConfigFile(const std::string& fileName, const std::string& shownName);
  void LoadConfigDocumentOrThrow(TStream& stream);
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
  // "mountbig" and "createbig": appends the mount unless its file or id is
  // taken.
  void AddBigMount(const std::string& fileName, const std::string& id, uint8_t isNew);

  // Task lines (task_lines.cpp).
  std::optional<TDirective> CommandReplace(const TCommandLine& line);
  std::optional<TDirective> CommandAdd(const TCommandLine& line);
  std::optional<TDirective> CommandAddOrReplace(const TCommandLine& line);
  std::optional<TDirective> CommandExtract(const TCommandLine& line);
  std::optional<TDirective> CommandDelete(const TCommandLine& line);
  void StoreTaskLine(const TCommandLine& line, TTaskKind kind);
  bool IsBigIdMounted(const std::string& id) const;
  void SyncTaskIndex() const;

  TLineOrigin currentOrigin_;                 // of the line being interpreted
  // Set while LoadConfiguration runs: without any registry, its reads are
  // covered by one note instead of a warning each.
  bool loadingConfiguration_ = false;
  std::map<std::string, int> includeCounts_;  // by case-folded file name
  // Names of the tasks of kinds 0 to 2, per kind, for IsTaskDefined; covers
  // the first indexedTasks_ entries of Tasks.
  mutable std::array<std::set<std::string>, 3> taskNames_;
  mutable size_t indexedTasks_ = 0;
  mutable TTaskKind lastIndexedKind_ = tkReplace;
  mutable std::string lastIndexedName_;
};

}  // namespace kelofs
