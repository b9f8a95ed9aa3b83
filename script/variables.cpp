/*
 * Splits command text into fields and brace contents, keeps the variable store, expands variable
 * names, and evaluates value expressions for scnparser. EvaluateValue trims its text, picks the
 * expression by a case-insensitive prefix, and takes it apart with BraceContent and SplitFields.
 * Notes collected while reading the registry are reported before the expression's own message.
 * Expansion runs once over the store in its order: a name that appears in an earlier variable's
 * value is replaced by a later variable, but not the other way round.
 */
#include <algorithm>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

std::vector<std::string> ExtractPieces(const std::string& text, const std::string& separators,
                                       bool skipBlanks) {
  auto isSeparator = [&](char c) {
    return c == '\r' || c == '\n' || separators.find(c) != std::string::npos;
  };
  auto isBlank = [&](char c) {
    return c == '\r' || c == '\n' || (skipBlanks && (c == ' ' || c == '\t'));
  };
  std::vector<std::string> pieces;
  char quote = 0;  // the open quote character, 0 outside a quoted run
  size_t tail = 0;
  // Using <= allows one more pass after the last separator. An empty tail adds no piece, so "a,"
  // yields only "a".
  while (tail <= text.size()) {
    while (tail < text.size() && isBlank(text[tail]))
      ++tail;
    const size_t head = tail;
    for (; tail < text.size(); ++tail) {
      const char c = text[tail];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (isSeparator(c)) {
        break;
      }
    }
    if (tail > head) pieces.push_back(text.substr(head, tail - head));
    ++tail;  // past the separator, or past the end
  }
  return pieces;
}

TFields SplitFields(const std::string& text, char separator) {
  TFields fields;
  const std::vector<std::string> pieces = ExtractPieces(text, std::string(1, separator), false);
  // Pieces past the fifth are dropped. Empty pieces were already removed, so "a,,b" puts "b" in
  // the second field.
  for (size_t i = 0; i < pieces.size() && i < fields.size(); ++i)
    fields[i] = TrimText(pieces[i]);
  return fields;
}

std::string BraceContent(const std::string& text) {
  const std::vector<std::string> pieces = ExtractPieces(TrimText(text), "{}", true);
  // "string{ some text }" cuts into "string" and " some text ". "x{a}b" gives three pieces and
  // "{a}" gives one, so both yield empty.
  return pieces.size() == 2 ? TrimText(pieces[1]) : std::string();
}

std::optional<TRegistryRoot> RegistryRootByName(const std::string& name) {
  const std::string root = UpperCase(name);
  if (root == "HKEY_LOCAL_MACHINE" || root == "HKLM") return TRegistryRoot::LocalMachine;
  if (root == "HKEY_CURRENT_USER" || root == "HKCU") return TRegistryRoot::CurrentUser;
  return std::nullopt;
}

void TVariableStore::Set(const std::string& name, const std::string& value, TVariableKind kind) {
  for (TVariable& variable : variables_) {
    if (variable.Name != name) continue;
    // For an existing variable the kind argument is ignored. A constant silently keeps its value.
    if (variable.Kind == kVariableOrdinary) variable.Value = value;
    return;
  }
  variables_.push_back({name, value, kind});
}

std::string TVariableStore::Expand(const std::string& text,
                                   std::vector<std::string>& warnings) const {
  std::string current = text;
  // Every accepted replacement keeps current.size() at or below limit, so limit - current.size()
  // below never underflows.
  const size_t limit = std::max(kMaxExpandedText, text.size());
  for (const TVariable& variable : variables_) {
    const std::string& name = variable.Name;
    // An empty name is skipped, because find would match it at every position.
    const size_t first = name.empty() ? std::string::npos : current.find(name);
    if (first == std::string::npos) continue;
    size_t count = 0;
    // Counts non-overlapping matches, searching on past each one, so "aa" occurs twice in "aaaaa".
    for (size_t at = first; at != std::string::npos; at = current.find(name, at + name.size()))
      ++count;
    // Only growth can pass the limit; the size is computed before building.
    if (variable.Value.size() > name.size() &&
        (variable.Value.size() - name.size()) > (limit - current.size()) / count) {
      warnings.push_back("Variable " + name + " not expanded: the text would exceed " +
                         std::to_string(limit) + " characters");
      continue;
    }
    std::string result;
    result.reserve(current.size() + count * variable.Value.size());
    size_t from = 0;
    // Searching resumes in the old text after the previous match, and output goes to a separate
    // string, so inserted values are never searched again.
    for (size_t at = first; at != std::string::npos; at = current.find(name, from)) {
      result.append(current, from, at - from);
      result += variable.Value;
      from = at + name.size();
    }
    result.append(current, from, std::string::npos);
    current = std::move(result);
  }
  return current;
}

void scnparser::SetVariable(const std::string& name, const std::string& value, TVariableKind kind) {
  Variables.Set(name, value, kind);
}

std::string scnparser::ExpandVariables(const std::string& text) {
  std::vector<std::string> warnings;
  // Expand only collects warning texts; the parser passes each one on as a warning report.
  std::string result = Variables.Expand(text, warnings);
  for (const std::string& warning : warnings)
    Report(lvWarning, warning);
  return result;
}

namespace {

std::string Format(const char* format, const std::string& a, const std::string& b,
                   const std::string& c, const std::string& d = std::string()) {
  // The formats are fixed texts of the program; only %s occurs.
  std::string result;
  const std::string* args[] = {&a, &b, &c, &d};
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    // A fifth %s, or a % not followed by s, is copied as it stands.
    if (p[0] == '%' && p[1] == 's' && next < 4) {
      result += *args[next++];
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

}  // namespace

void scnparser::ReportRegistryNotes() {
  for (const TRegistryNote& note : TakeRegistryNotes())
    Report(note.Warning ? lvWarning : lvNote, note.Text);
}

std::string scnparser::EvaluateValue(const std::string& text) {
  // Empty input returns empty with no report.
  if (text.empty()) return {};
  const std::string trimmed = TrimText(text);
  if (StartsWithNoCase(trimmed, "registry")) {
    // The fields are root, key and value name: "HKCU:Software\None:Value" gives "HKCU",
    // "Software\None" and "Value".
    const TFields fields = SplitFields(BraceContent(trimmed), ':');
    const std::string root = UpperCase(fields[0]);
    std::optional<std::string> value;
    // An unknown root skips the read, so it ends as an empty value with the same warning as a
    // missing one.
    if (const auto registryRoot = RegistryRootByName(root))
      value = ReadRegistryString(*registryRoot, fields[1], fields[2]);
    ReportRegistryNotes();
    const std::string result = value.value_or(std::string());
    if (!result.empty())
      Report(lvNote, Format("%s\\%s\\%s: '%s'", root, fields[1], fields[2], result));
    else if (!loadingConfiguration_ || RegistryAvailable())
      Report(lvWarning, Format("%s\\%s\\%s is empty", root, fields[1], fields[2]));
    return result;
  }
  // This is a prefix test, so "stringent" lands here and yields empty because it has no braces.
  if (StartsWithNoCase(trimmed, "string")) return BraceContent(trimmed);
  if (StartsWithNoCase(trimmed, "integer")) {
    const std::string content = BraceContent(trimmed);
    int32_t value = 0;
    if (TryStrToInt32(content, value)) return std::to_string(value);
    Report(lvWarning, content + " is not a valid integer");
    // An invalid integer still yields a usable value, "0", after the warning.
    return "0";
  }
  if (StartsWithNoCase(trimmed, "exists")) {
    const std::string content = BraceContent(trimmed);
    // Empty content answers false without touching the file system.
    if (content.empty()) return "false";
    const std::string name = FullPathName(content);
    return FileExists(name) || DirectoryExists(name) ? "true" : "false";
  }
  // Any other text is its own value, trimmed.
  return trimmed;
}

}  // namespace kelofs
