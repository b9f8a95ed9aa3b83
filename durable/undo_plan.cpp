/*
 * Plans the undo of an anchor's newest records without writing anything. Each record's journal is
 * read and its steps are grouped per game file. A file's current state is then checked against the
 * run's last noted final state, and the steps are turned, newest first, into an action and a list
 * of byte operations. Records share one map of simulated file views keyed by relative name, so a
 * record's check reads a file as the undos planned before it would leave it. DescribeUndoPlan
 * renders the result, and the refusal, for people.
 */
#include "durable/undo_plan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "base/path_text.h"
#include "durable/undo_names.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

// Positions and sizes a journal may name: beyond every game file, so that
// a damaged record cannot make an undo reach for absurd sizes.
constexpr int64_t kMaxFileSize = int64_t{1} << 40;
// A final state's pieces are at most a mebibyte each; more is no piece of
// this program's.
constexpr int64_t kMaxPieceBytes = int64_t{64} << 20;

// A file as the undos planned so far would leave it: absent, or the bytes
// of Base changed by Ops in order. Nothing is written to find it out.
struct TView {
  // Absent views have no base and no ops, and nothing can be read from them.
  bool Present = false;
  std::string Base;
  // Only the first BaseSize bytes come from Base on disk; bytes past it are zero unless an op
  // writes them.
  int64_t BaseSize = 0;
  std::vector<TUndoOp> Ops;
  // The logical size after Ops, which may be larger or smaller than BaseSize.
  int64_t Size = 0;
};

// The file as it is on disk: absent when no stamp can be had, otherwise its own name as the base,
// with no ops.
TView ViewOfFile(const std::string& name) {
  TView view;
  TFileStamp stamp;
  if (!GetFileStamp(name, stamp)) return view;
  view.Present = true;
  view.Base = name;
  view.BaseSize = view.Size = stamp.Size;
  return view;
}

// A truncate sets the size whether it cuts or extends; a write only ever grows it, e.g. size 100
// with 30 bytes written at 90 becomes 120.
void ApplyOp(TView& view, const TUndoOp& op) {
  if (op.Truncate)
    view.Size = op.Size;
  else
    view.Size = std::max(view.Size, op.Offset + static_cast<int64_t>(op.Bytes.size()));
  view.Ops.push_back(op);
}

// [offset, offset + length) of the view, which holds them.
std::vector<uint8_t> ReadView(const TView& view, TFileStream* base, int64_t offset,
                              int64_t length) {
  // The buffer starts as zeros, the base fills its overlap with [0, BaseSize), then every op is
  // laid over it in order, so later ops win.
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const int64_t end = offset + length;
  // base is null when the view has no base bytes; see Matches.
  if (base && offset < view.BaseSize) {
    base->Seek(offset);
    base->ReadExact(bytes.data(), static_cast<size_t>(std::min(end, view.BaseSize) - offset));
  }
  for (const TUndoOp& op : view.Ops) {
    if (op.Truncate) {
      // Cut bytes come back as zeros when the file grows again.
      if (op.Size < end) {
        // Zeros everything from the cut point to the end of the range: reading 20 bytes at 40
        // after a cut to 50 zeros bytes 10 to 19 of the buffer. A write after the cut in Ops puts
        // bytes back.
        const int64_t from = std::max(offset, op.Size);
        std::fill(bytes.begin() + (from - offset), bytes.end(), uint8_t{0});
      }
      continue;
    }
    const int64_t opEnd = op.Offset + static_cast<int64_t>(op.Bytes.size());
    const int64_t from = std::max(offset, op.Offset);
    const int64_t to = std::min(end, opEnd);
    if (from < to)
      std::memcpy(bytes.data() + (from - offset), op.Bytes.data() + (from - op.Offset),
                  static_cast<size_t>(to - from));
  }
  return bytes;
}

// The view is the state a final-state step describes.
bool Matches(const TView& view, const TJournalStep& final) {
  // A size mismatch refuses before anything is read.
  if (!view.Present || view.Size != final.Size) return false;
  std::unique_ptr<TFileStream> base;
  // The base is opened only when there are base bytes to read, with DenyNone sharing.
  if (view.BaseSize > 0)
    base = std::make_unique<TFileStream>(view.Base, TFileMode::OpenRead, TShareMode::DenyNone);
  for (const TJournalPiece& piece : final.Pieces) {
    // Length > Size - Offset keeps Offset + Length from overflowing: with a size of 50, a piece of
    // 20 at 40 is refused.
    if (piece.Offset < 0 || piece.Length < 0 || piece.Length > kMaxPieceBytes ||
        piece.Offset > view.Size || piece.Length > view.Size - piece.Offset)
      return false;
    // Each piece's check over the simulated bytes must equal the check the journal noted.
    if (JournalPieceCheck(ReadView(view, base.get(), piece.Offset, piece.Length)) != piece.Check)
      return false;
  }
  return true;
}

// A step that changes the file after the state noted before it. A backup
// or a creation noted after a final state announces that state instead.
bool IsChange(TJournalStep::TKind kind) {
  // Backup, Created and ReadOnlyCleared steps do not count as changes, so a final state before
  // them still stands.
  return kind == TJournalStep::OldSize || kind == TJournalStep::OldBytes;
}

// A record's steps per game file, in the journal's order, the files in the
// order the run first named them.
struct TFileSteps {
  std::string Relative;
  std::vector<const TJournalStep*> Steps;
};

// Validates every step before any grouping is used, returning a description of the first damage
// found. The step pointers point into run.Steps, so run must outlive files.
std::optional<std::string> GroupSteps(const TJournalRun& run, const std::string& folder,
                                      std::vector<TFileSteps>& files) {
  std::map<std::string, size_t> index;
  for (const TJournalStep& step : run.Steps) {
    const std::optional<std::string> relative = RelativeUndoName(step.Name, folder);
    if (!relative) return "its journal names " + step.Name + ", outside " + folder;
    // Written as a subtraction so that Offset + Bytes.size() cannot overflow while staying within
    // kMaxFileSize.
    if (step.Kind == TJournalStep::OldBytes &&
        (step.Offset < 0 || step.Offset > kMaxFileSize - static_cast<int64_t>(step.Bytes.size())))
      return "its journal keeps bytes at " + std::to_string(step.Offset) + " of " + *relative;
    if ((step.Kind == TJournalStep::OldSize || step.Kind == TJournalStep::FinalState) &&
        (step.Size < 0 || step.Size > kMaxFileSize))
      return "its journal notes a size of " + std::to_string(step.Size) + " for " + *relative;
    // index maps a relative name to its entry in files, so a name seen again adds to the same
    // entry and the first-seen order stays.
    const auto [at, added] = index.try_emplace(*relative, files.size());
    if (added) files.push_back({*relative, {}});
    files[at->second].Steps.push_back(&step);
  }
  return std::nullopt;
}

std::string Refused(const TUndoRecord& record, const std::string& why) {
  return "Undo record " + std::to_string(record.Number) + " of " + record.Date + " (" +
         UndoRecordTitle(record) + ") cannot be undone: " + why + "; nothing was undone";
}

// Plans one record against the views, which it then brings to the state
// the undo leaves. Returns the refusal, if any.
std::optional<std::string> PlanRecord(TUndoRecordPlan& plan, const std::string& folder,
                                      std::map<std::string, TView>& views) {
  const TUndoRecord& record = plan.Record;
  // Held by shared_ptr and handed to plan.Journal, because each write op's span points into this
  // run's step bytes.
  auto run = std::make_shared<TJournalRun>();
  try {
    *run = ReadJournalRun(record.JournalName());
  } catch (const TError& e) {
    return Refused(record, std::string("its journal cannot be read (") + e.Message() + ")");
  }
  // An uncommitted run is refused before plan.Journal is set.
  if (!run->Committed) return Refused(record, "its journal holds no committed run");
  plan.Journal = run;
  std::vector<TFileSteps> files;
  // Names are made relative to record.Folder, where the game lay during the run, but step.Name
  // joins them to the current folder, so a moved game folder still matches.
  if (const auto damage = GroupSteps(*run, record.Folder, files)) return Refused(record, *damage);
  for (const TFileSteps& file : files) {
    TUndoFileStep step;
    step.Shown = file.Relative;
    step.Name = folder + file.Relative;
    const auto found = views.find(step.Shown);
    // A copy of the view an earlier record of this plan left, or the file on disk when this plan
    // has not touched it yet.
    TView now = found != views.end() ? found->second : ViewOfFile(step.Name);
    // The last state the run noted, unless it changed the file after it.
    const TJournalStep* final = nullptr;
    // final is the last FinalState with no OldSize or OldBytes after it: [OldBytes, FinalState]
    // checks that state, [FinalState, OldSize] checks nothing.
    for (const TJournalStep* s : file.Steps) {
      if (s->Kind == TJournalStep::FinalState) final = s;
      if (IsChange(s->Kind)) final = nullptr;
    }
    if (final && !Matches(now, *final))
      return Refused(record, step.Shown +
                                 " was changed after that run left it (by another"
                                 " program, or by a run that kept no undo record)");
    // Newest first, as a rollback: a restored copy or a deletion makes what
    // came after it in the run irrelevant.
    enum { kNow, kBackup, kAbsent } base = kNow;
    // Walking backwards appends ops newest first. A Backup or Created step drops the ops gathered
    // so far, which came later in the run, so the earliest such step decides the base and only the
    // steps before it remain as ops.
    for (auto s = file.Steps.rbegin(); s != file.Steps.rend(); ++s) {
      switch ((*s)->Kind) {
        case TJournalStep::OldSize:
          // A truncate back to the size noted before the change; its offset and bytes are unused.
          step.Ops.push_back({true, 0, (*s)->Size, {}});
          break;
        case TJournalStep::OldBytes:
          step.Ops.push_back({false, (*s)->Offset, 0, (*s)->Bytes});
          break;
        case TJournalStep::Backup:
          base = kBackup;
          step.Ops.clear();
          break;
        case TJournalStep::Created:
          base = kAbsent;
          step.Ops.clear();
          break;
        case TJournalStep::ReadOnlyCleared:
          // Set wherever the step falls, even before a Backup or Created step.
          step.SetReadOnly = true;
          break;
        case TJournalStep::FinalState:
          break;
      }
    }
    // A default TView is absent, so a deleted file reads as absent to later records.
    TView after;
    if (base == kAbsent) {
      step.Action = TUndoAction::Delete;
    } else if (base == kBackup) {
      step.Action = TUndoAction::Restore;
      // BackupOf matches the relative name with either delimiter.
      step.From = record.BackupOf(file.Relative);
      if (step.From.empty()) return Refused(record, "it holds no copy of " + step.Shown);
      // The restored copy becomes the base that the remaining ops are laid over.
      after = ViewOfFile(step.From);
      if (!after.Present) return Refused(record, "its copy of " + step.Shown + " is missing");
      step.Bytes = after.Size;
    } else {
      step.Action = TUndoAction::Patch;
      // A missing file is refused only when there are bytes to put back; with no ops, only the
      // read-only attribute is restored.
      if (!now.Present && !step.Ops.empty()) return Refused(record, step.Shown + " is missing");
      after = now;
      // Truncates carry an empty span, so only written bytes are summed.
      for (const TUndoOp& op : step.Ops)
        step.Bytes += static_cast<int64_t>(op.Bytes.size());
    }
    for (const TUndoOp& op : step.Ops)
      ApplyOp(after, op);
    step.SizeAfter = after.Size;
    // Stored under the relative name, so a later record naming the same file is checked against
    // this result.
    views[step.Shown] = std::move(after);
    plan.Files.push_back(std::move(step));
  }
  return std::nullopt;
}

std::string Plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Only the anchor's file name appears in messages.
std::string ShownAnchor(const std::string& anchor) {
  return std::string(SplitPath(anchor).Name);
}

}  // namespace

std::string UndoRecordTitle(const TUndoRecord& record) {
  return record.What.empty() ? std::string("a run") : record.What;
}

TUndoPlan PlanUndo(const std::string& anchor, int count) {
  TUndoPlan plan;
  plan.Anchor = anchor;
  const std::string folder(SplitPath(anchor).Folder);
  std::vector<TUndoRecord> records;
  // ListUndoRecords returns records newest first; unfinished ones are dropped, so count reaches
  // only complete and damaged records.
  for (TUndoRecord& record : ListUndoRecords(anchor))
    if (record.State != TUndoRecordState::Unfinished) records.push_back(std::move(record));
  if (records.empty()) {
    plan.Refusal = "No undo record of " + ShownAnchor(anchor) + " is kept: nothing was undone";
    return plan;
  }
  // With 2 records kept and a count of 3, the refusal reads "2 undo records are kept for a.big,
  // not 3: nothing was undone".
  if (count < 1 || static_cast<size_t>(count) > records.size()) {
    plan.Refusal =
        Plural(static_cast<int64_t>(records.size()), "undo record is", "undo records are") +
        " kept for " + ShownAnchor(anchor) + ", not " + std::to_string(count) +
        ": nothing was undone";
    return plan;
  }
  // Shared across the records, so each one is checked against the state the newer undos leave.
  std::map<std::string, TView> views;
  for (int i = 0; i < count; ++i) {
    TUndoRecordPlan& recordPlan = plan.Records.emplace_back();
    recordPlan.Record = records[static_cast<size_t>(i)];
    // A damaged record refuses the whole plan. pop_back leaves Records with only the records
    // planned before it, which DescribeUndoPlan lists ahead of the refusal.
    if (recordPlan.Record.State == TUndoRecordState::Damaged) {
      plan.Refusal =
          Refused(recordPlan.Record, "it is damaged (" + recordPlan.Record.Problem + ")");
      plan.Records.pop_back();
      return plan;
    }
    if (const auto refusal = PlanRecord(recordPlan, folder, views)) {
      plan.Refusal = *refusal;
      plan.Records.pop_back();
      return plan;
    }
  }
  return plan;
}

std::vector<std::string> DescribeUndoPlan(const TUndoPlan& plan) {
  std::vector<std::string> lines;
  for (const TUndoRecordPlan& record : plan.Records) {
    lines.push_back("Undo record " + std::to_string(record.Record.Number) + " of " +
                    record.Record.Date + " (" + UndoRecordTitle(record.Record) + "):");
    for (const TUndoFileStep& step : record.Files) {
      std::string line = "  " + step.Shown + ": ";
      switch (step.Action) {
        case TUndoAction::Delete:
          line += "deleted (the run created it)";
          break;
        case TUndoAction::Restore:
          line += "its old content restored from the record (" +
                  Plural(step.Bytes, "byte", "bytes") + ")";
          break;
        case TUndoAction::Patch: {
          // Only writes count as ranges: old bytes at 0 (5 bytes) and 50 (70 bytes) plus a
          // truncate give "2 ranges of old bytes (75 bytes)".
          int64_t ranges = 0;
          for (const TUndoOp& op : step.Ops)
            if (!op.Truncate) ++ranges;
          // A Patch with no ops reads "unchanged", which may be followed by ", read-only again".
          line += step.Ops.empty()
                      ? std::string("unchanged")
                      : Plural(ranges, "range", "ranges") + " of old bytes (" +
                            Plural(step.Bytes, "byte", "bytes") + ") written back in place, " +
                            Plural(step.SizeAfter, "byte", "bytes") + " long";
          break;
        }
      }
      if (step.SetReadOnly) line += ", read-only again";
      lines.push_back(line);
    }
  }
  // The refusal follows the records that were planned before it.
  if (!plan.Refusal.empty()) lines.push_back(plan.Refusal);
  return lines;
}

}  // namespace kelofs
