#include "durable/file_replace.h"

#include "durable/replacement_file.h"

namespace kelofs {

void ReplaceWholeInRun(TJournal* journal, const std::string& target,
                       std::unique_ptr<TFileStream> temporary) {
  TReplacementFile replacement(target, std::move(temporary));
  if (journal) {
    const bool again = journal->KeptBackup(target);
    journal->NoteFinalState(target, &replacement.Stream());
    journal->KeepBackup(target);
    // Replaced before in this run: the state noted then no longer
    // describes the file once it goes, so the new one is on disk first.
    if (again) journal->Flush();
  }
  replacement.Commit();
}

void ReplaceContentInRun(TJournal* journal, const std::string& target,
                         std::span<const uint8_t> bytes) {
  if (!journal) {
    ReplaceFileContent(target, bytes);
    return;
  }
  std::unique_ptr<TFileStream> temporary = journal->NewTemporaryBeside(target);
  temporary->Write(bytes);
  ReplaceWholeInRun(journal, target, std::move(temporary));
}

}  // namespace kelofs
