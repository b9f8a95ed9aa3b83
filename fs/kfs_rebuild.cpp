// The FAT rebuilt from the open archives, and the .bh header files.
#include "fs/fat_rules.h"
#include "fs/kfs.h"
#include "platform/files.h"

namespace kelofs {

// One compiled mask per rule, at the same index as its rule, so Apply can go from a matching mask
// to its rule.
TFatRules::TFatRules(const TFatExceptionTable& rules) : rules_(rules) {
  masks_.reserve(rules.size());
  for (const TFatException& rule : rules)
    masks_.emplace_back(rule.Match);
}

// The first rule whose mask matches decides and is returned; later rules are not tried, and
// nullptr means no rule matched and the entry is unchanged.
const TFatException* TFatRules::Apply(const std::string& name, TFatEntry& entry,
                                      int64_t actualSize) const {
  for (size_t r = 0; r < masks_.size(); ++r) {
    if (!masks_[r].Matches(name)) continue;
    const TFatException& rule = rules_[r];
    // A Size of 0 leaves the entry's size alone.
    if (rule.Size != 0) entry.Size = static_cast<uint32_t>(rule.Size);
    if (rule.Compression != kFatCompressionNoChange) entry.Compressed = rule.Compression;
    // ActualSize runs after Size and overrides it: a rule with Size 5 and ActualSize set stores
    // the real size, such as 77.
    if (rule.ActualSize) entry.Size = static_cast<uint32_t>(actualSize);
    return &rule;
  }
  return nullptr;
}

// Compiles the game's rules on each call; RebuildFat instead compiles them once for the whole
// table.
void TKFS::ApplyFatExceptions(const std::string& name, TFatEntry& entry, int64_t actualSize) {
  TFatRules(Game.FatExceptions).Apply(name, entry, actualSize);
}

void TKFS::RebuildFat() {
  if (!Mounted) return;
  Report(lvMessage, "Creating new " + FatFileName);
  Report(lvNote, "We use " + Game.Title + " FAT");
  // An archive that exists but did not open keeps its old entries: dropping
  // them would lose its files from the game.
  std::vector<std::vector<TFatEntry>> kept(Bigs.size());
  // An entry is kept only for a slot whose archive is not open, has a name and exists on disk; a
  // missing archive's entries are dropped.
  for (size_t i = 0; i < Bigs.size(); ++i) {
    if (Bigs[i] || Fat->Names()[i].empty() || !FileExists(RootDir + Fat->Names()[i])) continue;
    for (const TFatEntry& entry : Fat->Entries())
      if (entry.BigNumber == i) kept[i].push_back(entry);
    if (!kept[i].empty())
      Report(lvWarning, "Keeping the old entries of " + Fat->Names()[i] +
                            ": the archive exists but could not be opened");
  }
  // Cleared only after the kept entries were copied, because the loop above reads them from this
  // table.
  Fat->ClearEntries();
  Report(lvDetail, "Rewriting " + FatFileName);
  Report(lvSection, "create_fat");
  // Counts open archives as the progress total; closed slots do not advance it.
  int32_t open = 0;
  for (const auto& big : Bigs)
    if (big) ++open;
  // Rules compiled once for the whole table, not once per entry.
  const TFatRules rules(Game.FatExceptions);
  // Keys in the game's width; the table keeps what its own entries hold.
  const uint8_t keySize = FatEntrySize(Game.Codename);
  int32_t done = 0;
  for (size_t i = 0; i < Bigs.size(); ++i) {
    TkeloBIG* big = Bigs[i].get();
    // Kept entries are added within their archive's slot, so the table remains ordered by archive
    // number.
    for (const TFatEntry& entry : kept[i])
      Fat->AddEntry(static_cast<int>(i), entry);
    if (!big) continue;
    // Entry e of MakeFatEntries corresponds to big->Entries()[e], which supplies the name and the
    // real size for the rules.
    std::vector<TFatEntry> entries = big->MakeFatEntries(keySize);
    for (size_t e = 0; e < entries.size(); ++e) {
      TFatEntry& entry = entries[e];
      const TBigEntry& bigEntry = big->Entries()[e];
      rules.Apply(bigEntry.Name, entry, bigEntry.Size);
      Fat->AddEntry(static_cast<int>(i), entry);
    }
    // With archives 1 and 2 open, this reports 1 of 2 and then 2 of 2.
    Progress(++done, open);
  }
  // A dry run records the rewrite with the current table's size, or 0 when none exists, and saves
  // nothing.
  if (Plan) {
    const std::string line = "rewrite " + RootDir + FatFileName;
    Report(lvNote, "Dry run: " + line);
    TFileStamp stamp;
    Plan->Add(TPlanPart::FileSystem, "", line,
              GetFileStamp(RootDir + FatFileName, stamp) ? stamp.Size : 0);
    return;
  }
  Fat->SaveToFile();
}

void TKFS::WriteHeaderFiles() {
  if (!Mounted) return;
  Report(lvDetail, "Creating new .bh files");
  for (size_t i = 0; i < Bigs.size(); ++i) {
    if (!Bigs[i]) continue;
    const std::string& name = Fat->Names()[i];
    // An empty result means the name has no ".big"; both "plain" and "zdata_01.BIG" get no header,
    // so the check is case-sensitive.
    const std::string header = HeaderFileName(name);
    if (header.empty()) {
      Report(lvWarning, "No header file for " + name + ": its name has no \".big\"");
      continue;
    }
    Report(lvNote, "Writing " + header + "...");
    if (Plan) {
      // 16 bytes of header, 8 per entry.
      Plan->Add(TPlanPart::FileSystem, "", "rewrite " + RootDir + header,
                16 + 8 * static_cast<int64_t>(Bigs[i]->Entries().size()));
      continue;
    }
    Bigs[i]->SaveHeaderFile(RootDir + header);
  }
}

}  // namespace kelofs
