// The command table of InterpretLine and the commands that drive control
// flow. Words are compared exactly, in table order.
#include <string>

#include "platform/files.h"
#include "script/paths.h"
#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

const std::vector<scnparser::TCommand>& scnparser::Commands() {
  static const std::vector<TCommand> commands = {
      {"set", &scnparser::CommandSet, false},    {"include", &scnparser::CommandInclude, false},
      {"break", &scnparser::CommandBreak, true}, {"if", &scnparser::CommandIf, false},
      {"else", &scnparser::CommandElse, true},   {"goto", &scnparser::CommandGoto, false},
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

std::optional<TDirective> scnparser::CommandInclude(const TCommandLine& line) {
  const std::string file = NormalizePath(line.Argument, false);
  if (!FileExists(file)) {
    Report(lvWarning, "Including failed: " + file + " not found");
    return std::nullopt;
  }
  Report(lvNote, "Including " + file);
  return TDirective{"include", file};
}

std::optional<TDirective> scnparser::CommandBreak(const TCommandLine& line) {
  Report(lvBreak, line.Argument);
  return TDirective{"break", ""};
}

namespace {

constexpr char kEqualMark = '\x02';
constexpr char kUnequalMark = '\x03';

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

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
  return TDirective{"if", holds ? "true" : "false"};
}

std::optional<TDirective> scnparser::CommandElse(const TCommandLine&) {
  return TDirective{"else", ""};
}

std::optional<TDirective> scnparser::CommandGoto(const TCommandLine& line) {
  return TDirective{"goto", line.Argument};
}

}  // namespace kelofs
