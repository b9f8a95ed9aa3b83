/*
 * Keeps a run's tasks in order, together with one set of names for each of the three kinds that
 * carry a name index. Assignment, Add and Clear keep these sets in step with the list, and
 * IsDefined looks names up in them.
 */
#include "script/task_list.h"

#include <utility>

namespace kelofs {

namespace {

bool HasNameIndex(TTaskKind kind) {
  return kind == tkReplace || kind == tkAdd || kind == tkAddOrReplace;
}

}  // namespace

TTaskList& TTaskList::operator=(TTaskArray tasks) {
  // Clear also empties the name sets, so no name from the old tasks survives the replacement.
  Clear();
  tasks_ = std::move(tasks);
  for (const TTask& task : tasks_)
    Index(task);
  return *this;
}

void TTaskList::Add(TTask task) {
  // Index has to run before the move, because the move leaves task's Name unspecified.
  Index(task);
  tasks_.push_back(std::move(task));
}

void TTaskList::Clear() {
  tasks_.clear();
  for (auto& names : names_)
    names.clear();
}

bool TTaskList::IsDefined(const std::string& name, TTaskKind kind) const {
  return HasNameIndex(kind) && names_[kind].count(name) != 0;
}

void TTaskList::Index(const TTask& task) {
  if (HasNameIndex(task.Kind)) names_[task.Kind].insert(task.Name);
}

}  // namespace kelofs
