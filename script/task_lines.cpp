// Task lines ("-r", "-a", "-ar", "-e", "-del"). A task line does not act:
// it asks AddTasks for TTask records that the file-system engine carries
// out after the script has run.
#include <string>

#include "script/scnparser.h"
#include "script/text.h"

namespace kelofs {

void scnparser::AddTask(const TTask& task) {
  Tasks.Add(task);
}

bool scnparser::IsTaskDefined(const std::string& name, TTaskKind kind) const {
  return Tasks.IsDefined(name, kind);
}

std::optional<TDirective> scnparser::CommandReplace(const TCommandLine& line) {
  StoreTaskLine(line, tkReplace);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandAdd(const TCommandLine& line) {
  StoreTaskLine(line, tkAdd);
  return std::nullopt;
}

std::optional<TDirective> scnparser::CommandAddOrReplace(const TCommandLine& line) {
  StoreTaskLine(line, tkAddOrReplace);
  return std::nullopt;
}

// TARGET, SOURCE [, ID]: one task per file matching SOURCE. "|c" after
// TARGET asks for compression.
void scnparser::StoreTaskLine(const TCommandLine& line, TTaskKind kind) {
  const TFields fields = SplitFields(line.Argument, ',');
  TTaskRequest request;
  request.Kind = kind;
  request.Name = fields[0];
  request.Source = fields[1];
  request.BigNumber = line.BigNumber;
  request.BigId = fields[2];
  if (!CheckMounted(request.BigId)) return;
  const size_t bar = request.Name.find('|');
  if (bar != std::string::npos) {
    const std::string left = TrimText(request.Name.substr(0, bar));
    const std::string flag = TrimText(request.Name.substr(bar + 1));
    Report(lvNote, request.Name + " SPLIT: " + left + "-" + flag);
    if (flag == "c") {
      request.Name = left;
      request.Compress = true;
    }
  }
  AddTasks(request);
}

// NAME, DESTINATION [, ID]: one task, the name as written.
std::optional<TDirective> scnparser::CommandExtract(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  AddTasks({tkExtract, fields[0], fields[1], false, line.BigNumber, fields[2]});
  return std::nullopt;
}

// NAME [, ID]: one task, the name as written.
std::optional<TDirective> scnparser::CommandDelete(const TCommandLine& line) {
  const TFields fields = SplitFields(line.Argument, ',');
  AddTasks({tkDelete, fields[0], "", false, line.BigNumber, fields[1]});
  return std::nullopt;
}

}  // namespace kelofs
