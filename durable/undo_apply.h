// Carrying out an undo plan (durable/undo_plan.h): each record is undone as
// a transaction of its own on the plan's anchor, newest first, so that a
// stopped undo is rolled back or finished by the next start like any run.
// The record leaves the history inside that transaction: a rollback puts
// it back with the files, a commit removes it with the run it undid.
#pragma once

#include <functional>
#include <string>

#include "durable/transaction.h"
#include "durable/undo_plan.h"

namespace kelofs {

// Undoes plan's records (a plan without refusal), each checked again under
// the anchor's lock against the files as they are then. shown names the
// anchor in messages; undone is told of each record once its undo has
// committed. Throws TInUseError when another run holds the lock, TError
// with the refusal when a record no longer may be undone (nothing of that
// record is then changed), and the errors of the writes (that record's
// undo is then rolled back).
void ApplyUndo(const TUndoPlan& plan, const std::string& shown, const TDurableReport& report,
               const std::function<void(const TUndoRecordPlan&)>& undone);

}  // namespace kelofs
