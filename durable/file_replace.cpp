/*
 * Replaces a file directly when there is no journal, and otherwise hands the temporary to the
 * journal. ReplaceContentInRun writes its bytes into a journal temporary beside the target, then
 * passes it to ReplaceWholeInRun, so both paths share one replacement step.
 */
#include "durable/file_replace.h"

#include "durable/replacement_file.h"

namespace kelofs {

void ReplaceWholeInRun(TJournal* journal, const std::string& target,
                       std::unique_ptr<TFileStream> temporary, TReplaceWhen when) {
  if (!journal) {
    TReplacementFile(target, std::move(temporary)).Commit();
    return;
  }
  journal->ReplaceLater(target, std::move(temporary));
  // With WithOthers the temporary waits in the journal until FinishReplacements or the commit.
  if (when == TReplaceWhen::Now) journal->FinishReplacements();
}

void ReplaceContentInRun(TJournal* journal, const std::string& target,
                         std::span<const uint8_t> bytes, TReplaceWhen when) {
  if (!journal) {
    ReplaceFileContent(target, bytes);
    return;
  }
  std::unique_ptr<TFileStream> temporary = journal->NewTemporaryBeside(target);
  temporary->Write(bytes);
  ReplaceWholeInRun(journal, target, std::move(temporary), when);
}

}  // namespace kelofs
