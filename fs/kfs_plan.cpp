// A dry run's pass: what each archive, the FAT and the extraction targets
// would get, told to the plan at the points where a real pass writes.
#include "formats/big_rewrite_plan.h"
#include "fs/kfs.h"
#include "platform/error.h"

namespace kelofs {

namespace {

std::string Bytes(int64_t n) {
  // Exactly 1 takes the singular; 0 and 2 both read "bytes".
  return GroupedNumber(n) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

void TKFS::PlanPendingJournals(const std::string& folder) {
  // This only writes a note and a plan line per journal; nothing is recovered.
  for (const std::string& anchor : AnchorsIn(folder, false)) {
    const std::string line = "first finish the stopped run that the journal of " + anchor +
                             " tells of (as -recover does)";
    Report(lvNote, "Dry run: " + line);
    Plan->Add(TPlanPart::FileSystem, "", line);
  }
}

// The lines come in order: slot writes, moves, additions, then one summary for the rewrite mode.
// Only the summary and the ones given a size carry bytes.
void TKFS::PlanRewrite(const TkeloBIG& archive, const TBigRewritePlan& plan,
                       const TBigAdditions& additions) {
  const std::string& heading = archive.FileName;
  auto add = [&](const std::string& line, int64_t bytes = 0) {
    Report(lvNote, "Dry run: " + heading + ": " + line);
    Plan->Add(TPlanPart::Archive, heading, line, bytes);
  };
  for (const TBigSlotWrite& write : plan.SlotWrites)
    add("replace " + plan.Entries[static_cast<size_t>(write.Index)].Name + " in place: " +
        Bytes(write.Size) + " into its slot of " + Bytes(write.Space));
  for (const TBigMove& move : plan.Moves) {
    // kBigDeletedSize marks an entry that is removed, not moved.
    if (move.Size == kBigDeletedSize)
      add("delete " + move.Name);
    else
      add("replace " + move.Name + ": " + Bytes(move.Size) + ", more than its slot of " +
          Bytes(move.OldEnd - move.OldOffset) + ", so it moves");
  }
  for (const TBigAddition& addition : additions)
    add("add " + DecodeFileName(addition.Name) + ": " +
        Bytes(addition.Stream ? addition.Stream->Size() : 0));
  switch (plan.Mode) {
    case TBigRewriteMode::DirectoryOnly:
      add("its directory is written again", archive.DirectorySize());
      break;
    case TBigRewriteMode::InPlace: {
      // Ranges of 100 and 50 bytes give 150 written, with 300 counted, since the old bytes are
      // saved too.
      int64_t changed = 0;
      for (const TByteRange& range : plan.OverwrittenRanges())
        changed += range.Length;
      // The old bytes go to the journal before the new ones are written.
      add("changed in place: " + Bytes(changed) + " written, their old bytes kept first",
          2 * changed);
      break;
    }
    case TBigRewriteMode::ThroughCopy: {
      // Going from 1000 to 800 bytes reads "shrinks by 200 bytes"; the counted bytes are the whole
      // new file, since it is all written.
      const int64_t grows = plan.NewFileSize - plan.OldFileSize;
      add("rewritten through a copy: " + Bytes(plan.OldFileSize) + " become " +
              Bytes(plan.NewFileSize) + " (" + (grows >= 0 ? "grows by " : "shrinks by ") +
              Bytes(grows >= 0 ? grows : -grows) + ")",
          plan.NewFileSize);
      break;
    }
  }
}

void TKFS::PlanExtraction(TkeloBIG& archive, int32_t index, const std::string& directory,
                          const std::string& fileName, const std::string& name) {
  // A missing entry adds no plan line and is not counted as extracted.
  if (index < 0) {
    NotCarriedOut("Error extracting " + name + ": the archive's directory does not hold it");
    return;
  }
  const TBigEntry& entry = archive.Entries()[static_cast<size_t>(index)];
  const std::string path = archive.ExtractPath(index, directory, fileName);
  const std::string line = name + " from " + archive.FileName + " to " + path + ": " +
                           Bytes(entry.Size) +
                           (DecompressExtracts ? " stored, decompressed if compressed" : "");
  Report(lvNote, "Dry run: extract " + line);
  Plan->Add(TPlanPart::Extraction, "", line, entry.Size);
  // It is counted as extracted, as a real extraction would be.
  Count(TOutcome::Extracted);
}

std::shared_ptr<TStream> TKFS::NewPreparedCopy(const std::string& prefix, int32_t groupIndex,
                                               int32_t taskIndex) {
  // A dry run gets a memory stream: no temporary file, no entry in TempFiles and no journal note.
  if (Plan) return std::make_shared<TMemoryStream>();
  return NewTempFile(prefix, groupIndex, taskIndex);
}

}  // namespace kelofs
