#include "durable/undo_apply.h"

#include <algorithm>

#include "base/temporary_names.h"
#include "durable/file_replace.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

void ApplyOps(TStream& file, const std::vector<TUndoOp>& ops) {
  for (const TUndoOp& op : ops) {
    if (op.Truncate) {
      file.SetSize(op.Size);
    } else {
      file.Seek(op.Offset);
      file.Write(op.Bytes);
    }
  }
}

// The stretches of file that ops overwrite or cut, merged: what the undo's
// own journal keeps before they change.
std::vector<TByteRange> RangesOf(const std::vector<TUndoOp>& ops, int64_t size) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const TUndoOp& op : ops) {
    if (op.Truncate) {
      if (op.Size < size) spans.emplace_back(op.Size, size);
    } else if (!op.Bytes.empty()) {
      spans.emplace_back(op.Offset, op.Offset + static_cast<int64_t>(op.Bytes.size()));
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<TByteRange> ranges;
  for (const auto& [from, to] : spans) {
    if (!ranges.empty() && from <= ranges.back().Offset + ranges.back().Length) {
      ranges.back().Length = std::max(ranges.back().Length, to - ranges.back().Offset);
      continue;
    }
    ranges.push_back({from, to - from});
  }
  return ranges;
}

void Patch(TJournal& journal, const TUndoFileStep& step) {
  if (step.Ops.empty()) return;
  if (!FileExists(step.Name))
    throw TError("Cannot undo the changes to " + step.Name + ": it is missing");
  ClearReadOnlyInRun(step.Name, &journal);
  TFileStream file(step.Name, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
  journal.SaveRanges(step.Name, file, RangesOf(step.Ops, file.Size()));
  ApplyOps(file, step.Ops);
  journal.NoteFinalState(step.Name, &file);
  file.Flush();
}

// A temporary beside the file that takes the record's copy: a second name
// of the copy where the file system allows it and nothing is written into
// it, else a copy of its bytes. Noted before it exists.
std::unique_ptr<TFileStream> CopyBeside(TJournal& journal, const TUndoFileStep& step) {
  const std::string base = TemporaryBaseBeside(step.Name);
  for (int n = 0; n < kMaxTemporaryNames; ++n) {
    const std::string name = TemporaryName(base, n);
    if (FileExists(name) || DirectoryExists(name)) continue;
    journal.NoteTemporary(name);
    if (step.Ops.empty() && LinkFile(step.From, name))
      return std::make_unique<TFileStream>(name, TFileMode::OpenReadWrite, TShareMode::Exclusive);
    auto copy = std::make_unique<TFileStream>(name, TFileMode::Create, TShareMode::Exclusive);
    TFileStream from(step.From, TFileMode::OpenRead, TShareMode::DenyWrite);
    CopyStream(from, *copy);
    ApplyOps(*copy, step.Ops);
    return copy;
  }
  throw TError("Cannot restore " + step.Name + ": no free temporary file name beside it");
}

void Restore(TJournal& journal, const TUndoFileStep& step) {
  // Windows replaces no read-only file.
  if (FileExists(step.Name)) ClearReadOnlyInRun(step.Name, &journal);
  ReplaceWholeInRun(&journal, step.Name, CopyBeside(journal, step));
}

void UndoRecord(TJournal& journal, const TUndoRecordPlan& plan) {
  const TUndoRecord& record = plan.Record;
  // Out of the history first: a stop from here on rolls back to a history
  // that holds it, with the game as that run left it.
  journal.KeepBackup(record.Description, true);
  for (const TUndoFileStep& step : plan.Files)
    if (step.Action != TUndoAction::Patch || !step.Ops.empty()) journal.NoteChange(step.Name);
  for (const TUndoFileStep& step : plan.Files) {
    // A stop rolls back what this undo did so far.
    ThrowIfInterrupted();
    switch (step.Action) {
      case TUndoAction::Delete:
        if (FileExists(step.Name)) journal.KeepBackup(step.Name, true);
        break;
      case TUndoAction::Restore:
        Restore(journal, step);
        break;
      case TUndoAction::Patch:
        Patch(journal, step);
        break;
    }
  }
  // The rest of the record goes with the commit.
  for (const TUndoKeptFile& file : record.Files)
    journal.KeepBackup(file.Name, true);
  ThrowIfInterrupted();
}

}  // namespace

void ApplyUndo(const TUndoPlan& plan, const std::string& shown, const TDurableReport& report,
               const std::function<void(const TUndoRecordPlan&)>& undone) {
  for (const TUndoRecordPlan& planned : plan.Records) {
    TTransaction transaction(plan.Anchor, shown, report);
    // Under the lock, against the files as they are now.
    const TUndoPlan now = PlanUndo(plan.Anchor, 1);
    if (!now.Refusal.empty()) throw TError(now.Refusal);
    const TUndoRecordPlan& record = now.Records.front();
    if (record.Record.Number != planned.Record.Number)
      throw TError("The undo history of " + shown + " changed while the undo ran: record " +
                   std::to_string(planned.Record.Number) +
                   " is no longer the newest; nothing of it was undone");
    UndoRecord(transaction.Journal(), record);
    transaction.Commit();
    for (const TUndoFileStep& step : record.Files)
      if (step.SetReadOnly && FileExists(step.Name)) SetReadOnly(step.Name);
    RemoveEmptyUndoFolder(plan.Anchor);
    if (undone) undone(record);
  }
}

}  // namespace kelofs
