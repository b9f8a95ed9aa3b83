// The task list a run collects, with the index of names that finds a task
// defined twice.
#pragma once

#include <array>
#include <set>
#include <string>

#include "script/task.h"

namespace kelofs {

// Tasks in the order they were added. Read like a constant container of
// TTask; changed only through Add, Clear and assignment, so the index
// always covers every task.
class TTaskList {
 public:
  TTaskList() = default;
  // Replaces the whole list.
  TTaskList& operator=(TTaskArray tasks);

  void Add(TTask task);
  void Clear();
  // True when kind is tkReplace, tkAdd or tkAddOrReplace and the list holds
  // a task of that kind whose Name equals name exactly; false for other
  // kinds.
  bool IsDefined(const std::string& name, TTaskKind kind) const;

  const TTaskArray& Items() const { return tasks_; }
  size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  const TTask& operator[](size_t index) const { return tasks_[index]; }
  TTaskArray::const_iterator begin() const { return tasks_.begin(); }
  TTaskArray::const_iterator end() const { return tasks_.end(); }

 private:
  void Index(const TTask& task);

  TTaskArray tasks_;
  // Names of the tasks of kinds tkReplace to tkAddOrReplace, per kind.
  std::array<std::set<std::string>, 3> names_;
};

}  // namespace kelofs
