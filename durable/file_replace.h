// The one way a run replaces a game file whole (the FAT, a header file, an
// archive rewritten through a copy or compressed again). The new content is
// complete and its final state noted before the old file goes; with a
// journal the old file stays as the journal's backup until the run commits,
// and a temporary made here is noted before it exists. Changing a file in
// place goes through TJournal::SaveRanges and NoteFinalState instead.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "durable/journal.h"
#include "platform/stream.h"

namespace kelofs {

// When a replacement made with a journal takes its target's place (without
// a journal it is always at once).
enum class TReplaceWhen {
  // Before the call returns, with the replacements pending before it: the
  // caller reads or writes the new file next.
  Now,
  // With the run's other replacements, at the latest when the journal
  // commits (TJournal::FinishReplacements): many files then share each
  // flush. Until then the target keeps its old content.
  WithOthers,
};

// Puts temporary, complete content for target made anywhere by the caller,
// in target's place: flushed, then renamed onto it (copied beside it first
// when it lies on another device). journal may be null. Throws TError;
// target is then unchanged and the temporary deleted.
void ReplaceWholeInRun(TJournal* journal, const std::string& target,
                       std::unique_ptr<TFileStream> temporary,
                       TReplaceWhen when = TReplaceWhen::Now);

// bytes as target's new content, through a temporary beside it.
void ReplaceContentInRun(TJournal* journal, const std::string& target,
                         std::span<const uint8_t> bytes, TReplaceWhen when = TReplaceWhen::Now);

}  // namespace kelofs
