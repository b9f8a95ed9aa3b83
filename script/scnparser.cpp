#include "script/scnparser.h"

#include <algorithm>
#include <limits>

#include "base/text_encoding.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text_encoding.h"
#include "script/text.h"
#include "wine/wine_prefix.h"

namespace kelofs {

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// An "else" line: the word alone, or the command word of a longer line
// (also with an archive number after "|"), as InterpretLine reads it.
bool IsElseLine(const std::string& line) {
  const std::string trimmed = TrimText(line);
  if (trimmed == "else") return true;
  const size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) return false;
  const std::string word = trimmed.substr(0, blank);
  return TrimText(SplitTaskWord(word).Word) == "else";
}

// Where a skipped block ends: the index of its ending line, or the last
// index. The depth counts raw substrings, untrimmed and unexpanded: "if "
// opens a level, "endif" closes one, and an "endif" met at depth 0 or less
// ends the block. With stopAtElse, an "else" line at depth 0 after the
// starting line ends it as well (the second branch of a false condition).
size_t SkipBlock(const std::vector<std::string>& list, size_t start, int depth, bool stopAtElse) {
  size_t k = start;
  for (;;) {
    const std::string& line = list[k];
    if (Contains(line, "endif") && depth <= 0) return k;
    if (stopAtElse && k > start && depth == 0 && IsElseLine(line)) return k;
    if (k + 1 >= list.size()) return k;
    if (Contains(line, "if ")) ++depth;
    if (Contains(line, "endif")) --depth;
    ++k;
  }
}

int32_t ClampToInt32(size_t n) {
  return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void scnparser::Report(TLevel level, const std::string& text) {
  if (Eventer) Eventer->Event(this, level, text);
}

void scnparser::NotCarriedOut(const std::string& text) {
  if (Eventer) Eventer->NotCarriedOut(this, text);
}

bool scnparser::MayWrite(const std::string& command, const std::string& path) {
  if (!Boundary || Boundary->AllowsPath(path)) return true;
  const std::string refusal = command + " " + path + ": " + kOutsideBoundary;
  NotCarriedOut("Refused: " + refusal);
  if (Plan) Plan->Add(TPlanPart::Refused, "", refusal);
  return false;
}

void scnparser::Planned(TPlanPart part, const std::string& text, int64_t bytes) {
  Report(lvNote, "Dry run: " + text);
  if (Plan) Plan->Add(part, "", text, bytes);
}

// Editors on Windows save with a byte-order mark: UTF-8's is dropped; UTF-16
// text would read as lines full of zero bytes that match nothing, so it is
// refused. A script that is not valid UTF-8 was saved by an older editor in
// the system's 8-bit code page and is converted, so its names still reach
// the same files.
std::optional<std::vector<std::string>> scnparser::ReadScript(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::OpenRead, TShareMode::DenyWrite);
  const std::vector<uint8_t> bytes = ReadRemainder(file);
  std::string text(bytes.begin(), bytes.end());
  if (StartsWith(text, "\xFF\xFE") || StartsWith(text, "\xFE\xFF")) {
    Report(lvFatal, fileName +
                        " is saved as UTF-16 text, which scripts cannot be: save it as "
                        "ANSI or UTF-8");
    return std::nullopt;
  }
  if (StartsWith(text, kUtf8Mark)) text.erase(0, 3);
  if (!IsValidUtf8(text)) text = AnsiToUtf8(text);
  return SplitTextLines(text);
}

void scnparser::RunScript(const std::string& fileName) {
  if (!FileExists(fileName)) {
    Report(lvWarning, "File not found: " + fileName);
    return;
  }
  Report(lvMessage, "Loading " + fileName);
  std::optional<std::vector<std::string>> lines = ReadScript(fileName);
  if (!lines) return;
  Lines = std::move(*lines);
  RunLinesFrom(Lines, fileName);
  if (Tasks.empty()) Report(lvNote, "Script done: " + fileName);
}

void scnparser::RunLines(std::vector<std::string>& list) {
  RunLinesFrom(list, "");
}

void scnparser::RunLinesFrom(std::vector<std::string>& list, const std::string& fileName) {
  Report(lvSection, "parse");
  TOrigins origins(list.size());
  for (size_t n = 0; n < origins.size(); ++n)
    origins[n] = {fileName, n + 1};
  size_t i = 0;
  while (i < list.size()) {
    // Every line is a safe point: a stop requested during one ends the run
    // before the next.
    ThrowIfInterrupted();
    if (Eventer) Eventer->SetProgress(ClampToInt32(i), ClampToInt32(list.size()));
    currentOrigin_ = origins[i];
    // A copy: an include below inserts into the list.
    const std::optional<TDirective> directive = InterpretLine(std::string(list[i]));
    if (directive) {
      const TDirectiveKind kind = directive->Kind;
      if (kind == TDirectiveKind::Goto) {
        const auto label = std::find_if(list.begin(), list.end(), [&](const std::string& line) {
          return TrimText(line) == directive->Argument;
        });
        if (label != list.end())
          i = static_cast<size_t>(label - list.begin());
        else
          NotCarriedOut("Label missing: " + directive->Argument);
      } else if (kind == TDirectiveKind::Include) {
        Include(list, origins, i, directive->Argument);
      } else if (kind == TDirectiveKind::If && !directive->Holds) {
        i = SkipBlock(list, i, -1, true);
      } else if (kind == TDirectiveKind::Else) {
        // Reached by running the first branch: its second branch is skipped.
        i = SkipBlock(list, i, 0, false);
      } else if (kind == TDirectiveKind::Break) {
        i = list.size();
      }
    }
    ++i;
  }
  currentOrigin_ = {};
}

void scnparser::Include(std::vector<std::string>& list, TOrigins& origins, size_t at,
                        const std::string& fileName) {
  int& count = includeCounts_[LowerCase(fileName)];
  if (count >= kMaxIncludesOfOneFile) {
    NotCarriedOut("Including refused: " + fileName + " was included " +
                  std::to_string(kMaxIncludesOfOneFile) + " times already");
    return;
  }
  std::optional<std::vector<std::string>> lines = ReadScript(fileName);
  if (!lines) return;
  if (lines->size() > kMaxRunningLines || list.size() > kMaxRunningLines - lines->size()) {
    NotCarriedOut("Including refused: " + fileName + " would make the script longer than " +
                  std::to_string(kMaxRunningLines) + " lines");
    return;
  }
  ++count;
  TOrigins added(lines->size());
  for (size_t n = 0; n < added.size(); ++n)
    added[n] = {fileName, n + 1};
  const auto offset = static_cast<std::ptrdiff_t>(at) + 1;
  list.insert(list.begin() + offset, std::make_move_iterator(lines->begin()),
              std::make_move_iterator(lines->end()));
  origins.insert(origins.begin() + offset, added.begin(), added.end());
}

std::optional<TDirective> scnparser::InterpretLine(const std::string& line) {
  try {
    return InterpretCommandLine(line);
  } catch (const TUnmappedDriveError& error) {
    // A script error like any other: reported, and the line is skipped.
    Report(lvWarning, error.Message());
    return std::nullopt;
  }
}

std::optional<TDirective> scnparser::InterpretCommandLine(const std::string& line) {
  TCommandLine parts;
  parts.Trimmed = TrimText(line);
  if (parts.Trimmed.size() < 3 || parts.Trimmed[0] == ';') return std::nullopt;

  const size_t blank = parts.Trimmed.find(' ');
  if (blank == std::string::npos) {
    parts.Argument = parts.Trimmed;
  } else {
    parts.Command = parts.Trimmed.substr(0, blank);
    parts.Argument = TrimText(parts.Trimmed.substr(blank + 1));
  }

  if (parts.Command == "set") AssignVariable(parts.Argument);
  parts.Argument = ExpandVariables(parts.Argument);

  TTaskWord word = SplitTaskWord(parts.Command);
  parts.Command = std::move(word.Word);
  parts.BigNumber = word.BigNumber;
  if (!word.Warning.empty()) Report(lvWarning, word.Warning);

  for (const TCommand& command : Commands()) {
    if (parts.Command == command.Word || (command.OneWordLine && parts.Trimmed == command.Word))
      return (this->*command.Handler)(parts);
  }
  // One word alone is a label; a longer line with an unknown first word is
  // a misspelt command, which must not pass for done.
  if (!parts.Command.empty()) {
    std::string text = "Unknown command '" + parts.Command + "'";
    if (!currentOrigin_.File.empty()) text += " in " + currentOrigin_.File;
    if (currentOrigin_.Line > 0)
      text += (currentOrigin_.File.empty() ? " in line " : ", line ") +
              std::to_string(currentOrigin_.Line);
    NotCarriedOut(text);
  }
  return std::nullopt;
}

}  // namespace kelofs

namespace kelofs {

void scnparser::AddConfigFile(const std::string& name) {
  ConfigFiles.push_back(name);
}

TGame scnparser::GetCurrentGame() const {
  for (const TGame& game : Configuration.Games)
    if (game.Codename == GameType) return game;
  return TGame{};
}

TConfigLoader scnparser::ConfigLoader() {
  return TConfigLoader(
      Variables, [this](const std::string& expression) { return EvaluateValue(expression); },
      Eventer, this);
}

void scnparser::ApplyProgressSettings() {
  if (!Eventer) return;
  if (Configuration.ProgressTitle) Eventer->Title = *Configuration.ProgressTitle;
  if (Configuration.ProgressSections) Eventer->Sections = *Configuration.ProgressSections;
}

void scnparser::LoadConfiguration() {
  Report(lvCountOff, "");
  // Spelt so on purpose: the first line of every log, which the tools that
  // read logs rely on.
  Report(lvMessage, "Initalizing parser");
  // Where the registry and the drive letters come from, said once per run.
  if (const std::string prefix = WinePrefixDirectory(); !prefix.empty()) {
    if (WinePrefixFound())
      Report(lvNote, "Wine prefix: " + prefix);
    else
      Report(lvNote, "No Wine prefix found at " + prefix + ": registry values read as empty");
  }
  struct TLoadingScope {
    bool& Flag;
    explicit TLoadingScope(bool& flag) : Flag(flag) { Flag = true; }
    ~TLoadingScope() { Flag = false; }
  } loading(loadingConfiguration_);

  Configuration = ConfigLoader().Load(ConfigFiles, std::move(Configuration));
  if (!Configuration.DefaultGameType.empty()) GameType = Configuration.DefaultGameType;
  ApplyProgressSettings();

  Report(lvCountOn, "");
}

void scnparser::LoadConfigDocument(TStream& stream) {
  if (ConfigLoader().Merge(stream, Configuration)) GameType = Configuration.DefaultGameType;
  ApplyProgressSettings();
}

}  // namespace kelofs
