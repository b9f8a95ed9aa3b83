// Undoing the newest runs of an anchor's history (durable/undo_record.h),
// planned from the records and the game's files alone: which files each
// undo restores and how, and why an undo would be refused. ApplyUndo
// (durable/undo_apply.h) carries a plan out; a dry run only shows it.
//
// A record is undone only while every file its run touched looks as that
// run left it (its size and the checks of what the run wrote, noted in the
// journal's final states). For the second record of a plan and those after
// it, "now" is the state the undos before it leave: a file is then read
// through what those undos would restore, without anything being written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "durable/journal.h"
#include "durable/undo_record.h"

namespace kelofs {

// One change an undo makes to a file's bytes, in the order they are made:
// old bytes written back, or the file cut (or extended with zeros) to Size.
struct TUndoOp {
  bool Truncate = false;
  int64_t Offset = 0;
  int64_t Size = 0;                // Truncate
  std::span<const uint8_t> Bytes;  // a write: into the record's journal
};

enum class TUndoAction {
  Patch,    // old bytes written back in place (no ops: the attribute alone)
  Restore,  // the record's copy of the old file takes its place, then Ops
  Delete,   // the run created the file
};

struct TUndoFileStep {
  std::string Name;   // the game file (absolute, where the game is now)
  std::string Shown;  // relative to the game's folder
  TUndoAction Action = TUndoAction::Patch;
  std::string From;  // Restore: the record's file with the old content
  std::vector<TUndoOp> Ops;
  bool SetReadOnly = false;  // the run had cleared the read-only attribute
  int64_t Bytes = 0;         // old bytes written back (Patch), or From's size
  int64_t SizeAfter = 0;
};

struct TUndoRecordPlan {
  TUndoRecord Record;
  std::shared_ptr<const TJournalRun> Journal;  // Ops point into it
  std::vector<TUndoFileStep> Files;
};

struct TUndoPlan {
  std::string Anchor;
  std::vector<TUndoRecordPlan> Records;  // newest first
  // Why nothing may be undone (no such record, a damaged one, a file
  // changed since its run); empty when every record of the plan may be.
  std::string Refusal;
};

// Plans the undo of the newest count complete records of anchor's history,
// newest first. Unfinished records are passed over; a damaged one among
// those to undo refuses the plan. Reads only. Throws the platform's errors
// for files it cannot read.
TUndoPlan PlanUndo(const std::string& anchor, int count);

// The plan for people, one line per record and per file, or the refusal.
std::vector<std::string> DescribeUndoPlan(const TUndoPlan& plan);

// "-ar game mods/* -c" and the like: what a record tells of its run.
std::string UndoRecordTitle(const TUndoRecord& record);

}  // namespace kelofs
