// The command table of InterpretLine and the commands (task lines are in
// task_lines.cpp). Words are compared exactly, in table order.
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell_files.h"
#include "script/paths.h"
#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

const std::vector<scnparser::TCommand>& scnparser::Commands() {
  static const std::vector<TCommand> commands = {
      {"set", &scnparser::CommandSet, false},
      {"-r", &scnparser::CommandReplace, false},
      {"-a", &scnparser::CommandAdd, false},
      {"-ar", &scnparser::CommandAddOrReplace, false},
      {"-e", &scnparser::CommandExtract, false},
      {"-del", &scnparser::CommandDelete, false},
      {"mountfs", &scnparser::CommandMountFs, false},
      {"mountbig", &scnparser::CommandMountBig, false},
      {"createbig", &scnparser::CommandCreateBig, false},
      {"disablebh", &scnparser::CommandDisableBh, true},
      {"copy", &scnparser::CommandCopy, false},
      {"include", &scnparser::CommandInclude, false},
      {"trace", &scnparser::CommandTrace, false},
      {"break", &scnparser::CommandBreak, true},
      {"if", &scnparser::CommandIf, false},
      {"else", &scnparser::CommandElse, true},
      {"goto", &scnparser::CommandGoto, false},
      {"mkdir", &scnparser::CommandMkdir, false},
      {"rmdir", &scnparser::CommandRmdir, false},
      {"fshhashing", &scnparser::CommandFshHashing, false},
      {"fshhash", &scnparser::CommandFshHash, false},
      {"gametype", &scnparser::CommandGameType, false},
      {"progressbar", &scnparser::CommandProgressBar, false},
      {"write", &scnparser::CommandWrite, false},
  };
  return commands;
}

void scnparser::AssignVariable(const std::string& argument) {
  const TFields fields = SplitFields(argument, ',');
  SetVariable(fields[0], EvaluateValue(ExpandVariables(fields[1])), kVariableOrdinary);
}

std::optional<TDirective> scnparser::CommandSet(const TCommandLine&) {
  return std::nullopt;  // the assignment ran before the argument was expanded
}

namespace {

bool IsRelativePath(const std::string& path) {
  return !path.empty() && !IsPathDelimiter(path[0]) && !(path.size() >= 2 && path[1] == ':');
}

}  // namespace

// The working directory comes first, so scripts written for it keep working;
// a relative name not found there is looked up beside the including script.
std::optional<TDirective> scnparser::CommandInclude(const TCommandLine& line) {
  std::string file = NormalizePath(line.Argument, false);
  if (!FileExists(file) && IsRelativePath(line.Argument) && !currentOrigin_.File.empty()) {
    const std::string beside =
        NormalizePath(ExtractFilePath(currentOrigin_.File) + line.Argument, false);
    if (FileExists(beside)) file = beside;
  }
  if (!FileExists(file)) {
    NotCarriedOut("Including failed: " + file + " not found");
    return std::nullopt;
  }
  Report(lvNote, "Including " + file);
  return TDirective{TDirectiveKind::Include, file};
}

std::optional<TDirective> scnparser::CommandBreak(const TCommandLine& line) {
  Report(lvBreak, line.Argument);
  return TDirective{TDirectiveKind::Break, ""};
}

namespace {

constexpr char kEqualMark = '\x02';
constexpr char kUnequalMark = '\x03';

// A quoted operand keeps the operator it contains as written.
std::string RestoreOperators(const std::string& piece) {
  std::string text = piece;
  text = ReplaceAll(text, std::string(1, kEqualMark), "==");
  return ReplaceAll(text, std::string(1, kUnequalMark), "!=");
}

}  // namespace

std::optional<TDirective> scnparser::CommandIf(const TCommandLine& line) {
  const std::string marked = ReplaceAll(ReplaceAll(line.Argument, "==", std::string(1, kEqualMark)),
                                        "!=", std::string(1, kUnequalMark));
  bool equality = true;
  std::vector<std::string> pieces = ExtractPieces(marked, std::string(1, kEqualMark), false);
  if (pieces.size() != 2) {
    equality = false;
    pieces = ExtractPieces(marked, std::string(1, kUnequalMark), false);
    if (pieces.size() != 2) return std::nullopt;
  }
  const std::string left = EvaluateValue(RestoreOperators(pieces[0]));
  const std::string right = EvaluateValue(RestoreOperators(pieces[1]));
  const bool holds = (left == right) == equality;
  Report(lvNote, "\"" + left + (equality ? " == " : " != ") + right + "\" is " +
                     (holds ? "true" : "false"));
  return TDirective{TDirectiveKind::If, "", holds};
}

std::optional<TDirective> scnparser::CommandElse(const TCommandLine&) {
  return TDirective{TDirectiveKind::Else, ""};
}

std::optional<TDirective> scnparser::CommandGoto(const TCommandLine& line) {
  return TDirective{TDirectiveKind::Goto, line.Argument};
}

std::optional<TDirective> scnparser::CommandMountFs(const TCommandLine& line) {
  MountFileSystem(line.Argument);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandMountBig(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  MountBig(fields[0], fields[1]);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandCreateBig(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  CreateBig(fields[0], fields[1]);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandDisableBh(const TCommandLine&) {
  WriteBhFiles = false;
  Report(lvNote, ".bh files disabled");
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandCopy(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  const std::string source = NormalizePath(fields[0], false);
  std::string dest = NormalizePath(fields[1], false);
  if (HasWildcards(dest)) dest = ExtractFilePath(dest);
  const std::string destDir = ExtractFilePath(dest);
  if (source.empty() || dest.empty()) {
    NotCarriedOut("Copying failed: the line needs a source and a destination");
    return std::nullopt;
  }

  Report(lvDetail, "Copying " + source + " to " + dest);
  if (!DirectoryExists(destDir)) {
    Report(lvNote, destDir + " does not exist. Creating...");
    try {
      ForceDirectories(destDir);
    } catch (const TError& error) {
      Report(lvWarning, "Failed creating " + destDir + ": " + error.what());
    }
  }
  const bool copied = ShellCopyFiles(source, dest);
  // A copy cut short by a stop is no failed copy: the run ends here.
  ThrowIfInterrupted();
  if (copied)
    Report(lvNote, "Copying successed");
  else
    NotCarriedOut("Copying failed");
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandTrace(const TCommandLine& line) {
  Report(lvTrace, line.Argument);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandMkdir(const TCommandLine& line) {
  const std::string directory = NormalizePath(line.Argument, true);
  if (!directory.empty()) {
    try {
      ForceDirectories(directory);
    } catch (const TError& error) {
      Report(lvWarning, "Failed creating " + directory + ": " + error.what());
    }
  }
  if (DirectoryExists(directory))
    Report(lvNote, directory + " successfully created");
  else
    NotCarriedOut("Error creating " + directory);
  return std::nullopt;
}

// Only an existing directory is deleted: a file or a pattern named here is
// refused, so a slip in a script cannot take an archive with it. The shell
// delete itself refuses roots and the user's home directory.
std::optional<TDirective> scnparser::CommandRmdir(const TCommandLine& line) {
  const std::string directory = NormalizePath(line.Argument, true);
  if (!directory.empty() && DirectoryExists(directory) && ShellDeletePath(directory))
    Report(lvNote, directory + " successfully deleted");
  else
    NotCarriedOut("Error deleting " + directory);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandFshHashing(const TCommandLine& line) {
  SelectFshHashing(line.Argument);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandFshHash(const TCommandLine& line) {
  FshHash = line.Argument;
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandGameType(const TCommandLine& line) {
  SelectGameType(line.Argument);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandProgressBar(const TCommandLine& line) {
  const bool on = line.Argument == "1" || line.Argument == "on";
  SetVariable("$_SHOWPROGRESS$", on ? "1" : "0", kVariableOrdinary);
  Report(lvNote, on ? "Progress bar turned on" : "Progress bar turned off");
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandWrite(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  if (fields[0].rfind("registry", 0) != 0) return std::nullopt;
  const TFields target = SplitFields(BraceContent(fields[0]), ':');
  const auto registryRoot = RegistryRootByName(target[0]);
  if (!registryRoot) return std::nullopt;
  // Failures are not reported: the command has no message. A write that
  // would be lost (Wine running) is, through the registry's notes.
  WriteRegistryString(*registryRoot, target[1], target[2], EvaluateValue(fields[1]));
  ReportRegistryNotes();
  return std::nullopt;
}

}  // namespace kelofs
