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

// Built once on the first call and shared by every later call; each entry pairs a word with the
// member that runs it. Because words match exactly, "-r", "-a" and "-ar" stay separate commands,
// and a "fshhashing" line never reaches CommandFshHash.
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

// The first comma-separated field names the variable and the second is expanded, then evaluated,
// so "set $e$, string{}" stores an empty value and "set $p$, on" stores "on". The variable is
// stored as ordinary, not as a constant.
void scnparser::AssignVariable(const std::string& argument) {
  const TFields fields = SplitFields(argument, ',');
  SetVariable(fields[0], EvaluateValue(ExpandVariables(fields[1])), kVariableOrdinary);
}

std::optional<TDirective> scnparser::CommandSet(const TCommandLine&) {
  return std::nullopt;  // the assignment ran before the argument was expanded
}

namespace {

// True only for a non-empty name that neither starts with a path delimiter nor has a drive colon
// as its second character: "sub/a.scn" is relative, "C:x" is not.
bool IsRelativePath(const std::string& path) {
  return !path.empty() && !IsPathDelimiter(path[0]) && !(path.size() >= 2 && path[1] == ':');
}

}  // namespace

// The working directory comes first, so scripts written for it keep working;
// a relative name not found there is looked up beside the including script.
std::optional<TDirective> scnparser::CommandInclude(const TCommandLine& line) {
  // The fallback is skipped for a name that is not relative and when no script is being read
  // (currentOrigin_.File empty). If the name beside the script is missing too, the
  // working-directory name stays and appears in the failure message.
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
  // The directive carries the resolved name, not the argument as written.
  return TDirective{TDirectiveKind::Include, file};
}

// The argument is only reported at break level; the directive itself carries no text.
std::optional<TDirective> scnparser::CommandBreak(const TCommandLine& line) {
  Report(lvBreak, line.Argument);
  return TDirective{TDirectiveKind::Break, ""};
}

namespace {

// Single characters that take the place of "==" and "!=" while the condition is split;
// RestoreOperators turns them back before each side is evaluated.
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
  // Both operators are marked before either split, so a condition holding one of each splits on
  // "==" only. For example, "a == b != c" gives "a " and " b != c", and the right side is
  // evaluated as that whole restored text.
  const std::string marked = ReplaceAll(ReplaceAll(line.Argument, "==", std::string(1, kEqualMark)),
                                        "!=", std::string(1, kUnequalMark));
  bool equality = true;
  std::vector<std::string> pieces = ExtractPieces(marked, std::string(1, kEqualMark), false);
  // Exactly one "==" is needed; otherwise exactly one "!=" is tried. Any other count, as in "a ==
  // b == c", "a = b" or "if a ==", gives no directive and reports nothing.
  if (pieces.size() != 2) {
    equality = false;
    pieces = ExtractPieces(marked, std::string(1, kUnequalMark), false);
    if (pieces.size() != 2) return std::nullopt;
  }
  const std::string left = EvaluateValue(RestoreOperators(pieces[0]));
  const std::string right = EvaluateValue(RestoreOperators(pieces[1]));
  // For "a != a", equality is false and the sides are equal, so holds is (true == false), which is
  // false. The comparison is exact, so "A" and "a" differ.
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
  // The write check uses the full path name, while CreateBig gets the field as written. A refused
  // write returns before CreateBig is called.
  if (!MayWrite("createbig", FullPathName(fields[0]))) return std::nullopt;
  CreateBig(fields[0], fields[1]);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandDisableBh(const TCommandLine&) {
  // Any argument is ignored ("disablebh now" acts the same), and none of these commands sets the
  // flag back to true.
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
  // Checked after normalizing, so a line without a destination field fails here, before any write
  // check or plan entry.
  if (source.empty() || dest.empty()) {
    NotCarriedOut("Copying failed: the line needs a source and a destination");
    return std::nullopt;
  }
  // The write check comes before the plan branch, so a refused destination is refused in a plan
  // run as well.
  if (!MayWrite("copy to", dest)) return std::nullopt;

  Report(lvDetail, "Copying " + source + " to " + dest);
  if (Plan) {
    // What the copy would take, measured as the copy would find it.
    const TTreeSize size = MeasureCopySource(source);
    // An existing but empty directory passes with zero files. Only a source that measures nothing
    // and is neither a file nor a directory fails.
    if (size.Files == 0 && !FileExists(source) && !DirectoryExists(source)) {
      NotCarriedOut("Copying failed");
      return std::nullopt;
    }
    // The entry reads "copy S to D: N files, M bytes", with "file" when N is 1 and " (creating
    // DIR)" added when the destination directory is missing. The byte count is also passed on as a
    // number.
    Planned(TPlanPart::Command,
            "copy " + source + " to " + dest + ": " + GroupedNumber(size.Files) +
                (size.Files == 1 ? " file, " : " files, ") + GroupedNumber(size.Bytes) + " bytes" +
                (DirectoryExists(destDir) ? "" : " (creating " + destDir + ")"),
            size.Bytes);
    return std::nullopt;
  }
  // Failing to create the directory is only a warning. The copy is still attempted and then fails
  // on its own, so "Copying failed" follows the warning.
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
  // The reported names show that the result ends with a separator, e.g. "a/b/c" is reported as
  // "a/b/c/" with the native delimiter.
  const std::string directory = NormalizePath(line.Argument, true);
  // An empty name skips the write check, the plan entry and the creation. It ends at the existence
  // test below, which reports "Error creating " with nothing after it.
  if (!directory.empty() && !MayWrite("mkdir", directory)) return std::nullopt;
  if (Plan && !directory.empty()) {
    // A plan run creates nothing; it only notes whether the directory is already there.
    Planned(TPlanPart::Command, "mkdir " + directory +
                                    (DirectoryExists(directory) ? " (already there)" : ""));
    return std::nullopt;
  }
  if (!directory.empty()) {
    try {
      ForceDirectories(directory);
    } catch (const TError& error) {
      Report(lvWarning, "Failed creating " + directory + ": " + error.what());
    }
  }
  // Success is judged by the directory existing afterwards. A second mkdir of the same path
  // therefore reports "successfully created" again, and a failed creation gives both the warning
  // and "Error creating".
  if (DirectoryExists(directory))
    Report(lvNote, directory + " successfully created");
  else
    NotCarriedOut("Error creating " + directory);
  return std::nullopt;
}

// Only an existing directory is deleted: a file or a pattern named here is
// refused, so a slip in a script cannot take an archive with it. The shell
// delete itself refuses roots and the user's home directory; a confined
// script may not delete the game's own folder either.
std::optional<TDirective> scnparser::CommandRmdir(const TCommandLine& line) {
  const std::string directory = NormalizePath(line.Argument, true);
  // The write check and the game-folder check run only for an existing directory; any other name
  // falls through to the final error below.
  if (!directory.empty() && DirectoryExists(directory)) {
    if (!MayWrite("rmdir", directory)) return std::nullopt;
    // The check applies only when a boundary is set and a game folder is mounted. Both names are
    // resolved before IsSameOrBelow compares them.
    if (Boundary && !RootDir.empty() && IsSameOrBelow(ResolvedPathName(RootDir),
                                                      ResolvedPathName(directory))) {
      const std::string refusal = "rmdir " + directory + ": the mounted game lies there";
      NotCarriedOut("Refused: " + refusal);
      if (Plan) Plan->Add(TPlanPart::Refused, "", refusal);
      return std::nullopt;
    }
  }
  // A plan entry is made only where the real run could delete. A directory that the shell delete
  // would refuse goes to the branch below, where a plan run always reports "Error deleting".
  if (Plan && !directory.empty() && DirectoryExists(directory) && !ShellDeleteRefuses(directory)) {
    const TTreeSize size = MeasureTree(directory);
    Planned(TPlanPart::Command, "rmdir " + directory + ": deletes " + GroupedNumber(size.Files) +
                                    (size.Files == 1 ? " file, " : " files, ") +
                                    GroupedNumber(size.Bytes) + " bytes");
    return std::nullopt;
  }
  // Every other case ends in the same "Error deleting" message: an empty or missing name, a file,
  // a pattern, a directory the shell refuses, or a delete that fails.
  if (!Plan && !directory.empty() && DirectoryExists(directory) && ShellDeletePath(directory))
    Report(lvNote, directory + " successfully deleted");
  else
    NotCarriedOut("Error deleting " + directory);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandFshHashing(const TCommandLine& line) {
  // A misspelt mode would leave the previous one in force, and images would
  // get hashes the author did not ask for.
  if (!FshHashingByWord(line.Argument)) {
    NotCarriedOut("Unknown fshhashing mode '" + line.Argument + "': the mode in force stays; " +
                  "known modes are " + FshHashingWords());
    return std::nullopt;
  }
  SelectFshHashing(line.Argument);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandFshHash(const TCommandLine& line) {
  // The argument is taken whole, commas included, and the hashing mode is left as it is.
  FshHash = line.Argument;
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandGameType(const TCommandLine& line) {
  SelectGameType(line.Argument);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandProgressBar(const TCommandLine& line) {
  // Only the exact texts "1" and "on" turn the bar on; "ON", "yes" or anything else turns it off.
  const bool on = line.Argument == "1" || line.Argument == "on";
  // The message follows the request even when a constant of this name keeps its old value, as the
  // tests show.
  SetVariable("$_SHOWPROGRESS$", on ? "1" : "0", kVariableOrdinary);
  Report(lvNote, on ? "Progress bar turned on" : "Progress bar turned off");
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandWrite(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  // Nothing a script asks for passes in silence: a target, root or write
  // that does not work is counted as not carried out.
  if (fields[0].rfind("registry", 0) != 0) {
    NotCarriedOut("Writing failed: '" + fields[0] + "' is no registry{ROOT:KEY:VALUE} target");
    return std::nullopt;
  }
  // Inside the braces, colons split the root, key and value name: "registry{HKCU:Software\X:name}"
  // gives "HKCU", "Software\X" and "name".
  const TFields target = SplitFields(BraceContent(fields[0]), ':');
  const auto registryRoot = RegistryRootByName(target[0]);
  if (!registryRoot) {
    NotCarriedOut("Writing failed: unknown registry root '" + target[0] +
                  "'; known are HKEY_LOCAL_MACHINE (HKLM) and HKEY_CURRENT_USER (HKCU)");
    return std::nullopt;
  }
  // Names the value in messages and plan entries: root, key and name joined by backslashes, with
  // the root spelt as the script wrote it.
  const std::string shown = target[0] + "\\" + target[1] + "\\" + target[2];
  // The boundary is asked about the root and key only, not the value name.
  if (Boundary && !Boundary->AllowsRegistryKey(*registryRoot, target[1])) {
    const std::string refusal = "write registry " + shown + ": " + kOutsideRegistryBoundary;
    NotCarriedOut("Refused: " + refusal);
    if (Plan) Plan->Add(TPlanPart::Refused, "", refusal);
    return std::nullopt;
  }
  // The tests show "integer{$10}" becoming "16", and a line with no value field writing an empty
  // text.
  const std::string value = EvaluateValue(fields[1]);
  if (Plan) {
    // A plan run reads the current value so old and new can be shown side by side, and writes
    // nothing. A missing value shows as "(no value)".
    const std::optional<std::string> old = ReadRegistryString(*registryRoot, target[1], target[2]);
    ReportRegistryNotes();
    Planned(TPlanPart::Command, "write registry " + shown + ": " +
                                    (old ? "\"" + *old + "\"" : std::string("(no value)")) +
                                    " becomes \"" + value + "\"");
    return std::nullopt;
  }
  // A write that would be lost (Wine running) is explained by the
  // registry's notes.
  const bool written = WriteRegistryString(*registryRoot, target[1], target[2], value);
  // Notes are reported after the write whether or not it succeeded, and before the outcome
  // message.
  ReportRegistryNotes();
  if (written)
    Report(lvNote, "Registry value " + shown + " written");
  else
    NotCarriedOut("Writing failed: the registry value " + shown + " could not be written");
  return std::nullopt;
}

}  // namespace kelofs
