/*
 * Runs the -browse mode in three steps. First it checks a file system, or one archive, with the
 * listing verifier. TRowBuilder then lays out one row per archive entry and per unanswered FAT
 * entry, and keeps the row of each entry, archive by archive. Browse then hands each archive's
 * rows to TPictureWriter, which reads the FSH entries and has them decoded in batches. The last
 * batch only reaches the page through the final Flush, so Flush must follow the last Archive call.
 */
#include "driver/browse_mode.h"

#include <exception>
#include <map>
#include <memory>

#include "base/ascii_text.h"
#include "driver/browse_page.h"
#include "driver/options.h"
#include "driver/run_flow.h"
#include "durable/transaction.h"
#include "formats/big_archive.h"
#include "fs/image_gallery.h"
#include "fs/kfs_verify.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "script/paths.h"
#include "script/scnparser.h"

namespace kelofs {

namespace {

// Both names are appended directly to outDir, so the page and the folder land inside it only if
// outDir ends in a separator.
constexpr char kPageName[] = "index.html";
constexpr char kPicturesFolder[] = "img";
// Stored FSH files larger than this are listed without pictures: no image
// file of these games comes near it.
constexpr int64_t kMaxShownEntry = int64_t{256} << 20;
// Stored bytes of the FSH files decoded together.
constexpr int64_t kBatchBytes = int64_t{64} << 20;

// Counted(1, "file", "files") gives "1 file"; counts of 0 or 3 give "0 files" and "3 files".
std::string Counted(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Compares the last four characters ignoring ASCII case, so "CARS.FSH" counts; a name shorter than
// four characters never does.
bool IsFshName(const std::string& name) {
  return name.size() >= 4 &&
         SameAsciiIgnoreCase(std::string_view(name).substr(name.size() - 4), ".fsh");
}

std::string RowProblem(const TVerifyProblem& problem) {
  return problem.What + "; " + problem.ToDo;
}

// An entry in an archive compressed as a whole and also RefPacked reads "whole archive + RefPack";
// outside such an archive it reads "RefPack" or "none".
std::string CompressionText(bool refPack, bool wholeArchive) {
  if (wholeArchive) return refPack ? "whole archive + RefPack" : "whole archive";
  return refPack ? "RefPack" : "none";
}

// The rows of a checked file system or archive: every archive entry, then
// the FAT's entries that no archive entry answers; each with the problems
// the check found of it. Problems of no single entry go to the page's own
// list.
class TRowBuilder {
 public:
  TRowBuilder(const TVerifyResult& result, TBrowsePage& page) : result_(result), page_(page) {}

  void Build() {
    // A lone archive has no FAT to agree with, so its rows start at "-"; in a file system they
    // start at "ok" and Place may lower them.
    const std::string agreed = result_.FileSystem ? "ok" : "-";
    // rowOf_ runs parallel to result_.Listing: rowOf_[a][e] is the row of entry e of archive a.
    // Place uses it to find a problem's row, and Browse uses it to hand rows to the picture
    // writer.
    rowOf_.resize(result_.Listing.size());
    for (size_t a = 0; a < result_.Listing.size(); ++a) {
      const TListedArchive& archive = result_.Listing[a];
      for (const TListedEntry& entry : archive.Entries) {
        rowOf_[a].push_back(page_.Rows.size());
        page_.Rows.push_back({entry.Name,
                              archive.Name,
                              entry.Size,
                              entry.StoredSize,
                              CompressionText(entry.Compressed, archive.WholeCompressed),
                              agreed,
                              {},
                              {}});
      }
    }
    // Problems are placed only after every archive row exists, so their Archive and Index can be
    // looked up; any FAT-only rows come after all archive rows.
    for (const TVerifyProblem& problem : result_.Problems)
      Place(problem);
    // Entries of the FAT in an archive that is not there or did not open:
    // the archive's own line says why.
    for (size_t k = 0; k < result_.FatTable.size(); ++k) {
      const size_t a = result_.FatTable[k].BigNumber;
      // The pointer row is only for FAT entries whose archive is listed by name but did not open.
      // Entries pointing outside the listing or at an unnamed slot are skipped, as are those a
      // FatOnly problem already placed.
      if (a >= result_.Listing.size() || result_.Listing[a].Opened ||
          result_.Listing[a].Name.empty() || fatRows_.count(k))
        continue;
      FatOnlyRow(k).Problems.push_back("its archive is missing or does not open (see above)");
    }
  }

  const std::vector<std::vector<size_t>>& RowOf() const { return rowOf_; }

 private:
  // A FatOnly problem with its FAT index in range goes to that entry's FAT-only row. A problem
  // whose Archive and Index fall inside rowOf_ goes to that entry's row. Any other problem goes to
  // the page's own list.
  void Place(const TVerifyProblem& problem) {
    const TVerifySubject& at = problem.Subject;
    if (at.Agreement == TFatAgreement::FatOnly && at.FatEntry >= 0 &&
        static_cast<size_t>(at.FatEntry) < result_.FatTable.size()) {
      FatOnlyRow(static_cast<size_t>(at.FatEntry)).Problems.push_back(RowProblem(problem));
      return;
    }
    if (at.Archive < 0 || at.Index < 0 || static_cast<size_t>(at.Archive) >= rowOf_.size() ||
        static_cast<size_t>(at.Index) >= rowOf_[static_cast<size_t>(at.Archive)].size()) {
      page_.Problems.push_back(ProblemLine(problem));
      return;
    }
    TBrowseRow& row =
        page_.Rows[rowOf_[static_cast<size_t>(at.Archive)][static_cast<size_t>(at.Index)]];
    row.Problems.push_back(RowProblem(problem));
    // "not in FAT" outranks "FAT disagrees": a NotInFat problem replaces either value, but a
    // Disagrees problem never replaces it, whatever order the problems come in.
    if (at.Agreement == TFatAgreement::NotInFat)
      row.Agreement = "not in FAT";
    else if (at.Agreement == TFatAgreement::Disagrees && row.Agreement != "not in FAT")
      row.Agreement = "FAT disagrees";
  }

  // Gives each FAT entry at most one row, remembered in fatRows_, so several problems share it.
  // The row has stored size -1, which the page shows as "-". Its archive is named from the
  // listing, or as "archive number 7" for BigNumber 7. The returned reference points into
  // page_.Rows, so callers use it before adding another row.
  TBrowseRow& FatOnlyRow(size_t k) {
    const auto found = fatRows_.find(k);
    if (found != fatRows_.end()) return page_.Rows[found->second];
    const TFatEntry& entry = result_.FatTable[k];
    const size_t a = entry.BigNumber;
    const std::string archive = a < result_.Listing.size() && !result_.Listing[a].Name.empty()
                                    ? result_.Listing[a].Name
                                    : "archive number " + std::to_string(a);
    fatRows_[k] = page_.Rows.size();
    page_.Rows.push_back({"(FAT entry " + std::to_string(k) + ")",
                          archive,
                          entry.Size,
                          -1,
                          CompressionText(entry.Compressed != 0, false),
                          "FAT only",
                          {},
                          {}});
    return page_.Rows.back();
  }

  const TVerifyResult& result_;
  TBrowsePage& page_;
  std::vector<std::vector<size_t>> rowOf_;  // per archive, per entry
  std::map<size_t, size_t> fatRows_;        // FAT entry -> row
};

// The pictures of every FSH row: the stored files read archive by archive
// on this thread, decoded and written by WriteGallery in batches.
class TPictureWriter {
 public:
  TPictureWriter(TRun& run, TBrowsePage& page, const std::string& outDir)
      : run_(run), page_(page), outDir_(outDir) {
    options_.Threads = run.Threads;
  }

  // rows holds one archive's rows in entry order, so position e is entry number e, the number
  // ReadStoredBytes gets. An archive with no FSH rows is never opened. If one fails to open, a
  // warning is reported and its rows keep no pictures.
  void Archive(const std::string& fileName, const std::vector<size_t>& rows) {
    std::vector<std::pair<int32_t, size_t>> wanted;  // entry, row
    for (size_t e = 0; e < rows.size(); ++e)
      if (IsFshName(page_.Rows[rows[e]].Name)) wanted.push_back({static_cast<int32_t>(e), rows[e]});
    if (wanted.empty()) return;
    TkeloBIG big(fileName);
    big.ReadOnly = true;
    big.Eventer = run_.Eventer.get();
    try {
      big.Open();
    } catch (const TError& error) {
      run_.Report(lvWarning, "No pictures shown of " + fileName + ": " + error.what());
      return;
    }
    for (const auto& [entry, row] : wanted) {
      TBrowseRow& shown = page_.Rows[row];
      // Entries stored in more than 256 MiB are not read; the row gets a single "no pictures" item
      // saying why.
      if (shown.StoredSize > kMaxShownEntry) {
        Unshown(row, "stored in " + std::to_string(shown.StoredSize) + " bytes, too large to show");
        continue;
      }
      TGallerySource source{shown.Name, std::to_string(row), {}};
      big.ReadStoredBytes(entry, source.Stored);
      bytes_ += static_cast<int64_t>(source.Stored.size());
      sources_.push_back(std::move(source));
      sourceRows_.push_back(row);
      // A batch closes once its stored bytes reach 64 MiB, so it can overrun by one entry: 60 MiB
      // held plus a 10 MiB entry flushes at 70 MiB.
      if (bytes_ >= kBatchBytes) Flush();
    }
  }

  // Result s is matched to sourceRows_[s], one result per source in order. A result with a problem
  // gives its row a single "no pictures" item carrying that problem. counts_ is handed to every
  // batch, and the buffers and byte count reset afterwards.
  void Flush() {
    if (sources_.empty()) return;
    const std::vector<TGalleryFile> files = WriteGallery(
        sources_, outDir_, kPicturesFolder, options_,
        [this](TLevel level, const std::string& text) { run_.Report(level, text); }, counts_);
    for (size_t s = 0; s < files.size(); ++s) {
      TBrowseRow& row = page_.Rows[sourceRows_[s]];
      if (!files[s].Problem.empty())
        row.Images = {{"no pictures", "", "", files[s].Problem}};
      else
        row.Images = files[s].Pictures;
    }
    sources_.clear();
    sourceRows_.clear();
    bytes_ = 0;
  }

  const TImageCounts& Counts() const { return counts_; }

 private:
  void Unshown(size_t row, const std::string& why) {
    page_.Rows[row].Images = {{"no pictures", "", "", why}};
    run_.Report(lvWarning, page_.Rows[row].Name + ": no pictures shown: " + why);
  }

  TRun& run_;
  TBrowsePage& page_;
  std::string outDir_;
  TImageOptions options_;
  TImageCounts counts_;
  std::vector<TGallerySource> sources_;
  std::vector<size_t> sourceRows_;
  int64_t bytes_ = 0;
};

// An existing page is first made writable and then created anew, so a rerun overwrites it in
// place.
void WriteTextFile(const std::string& fileName, const std::string& text) {
  if (FileExists(fileName)) ClearReadOnly(fileName);
  TFileStream file(fileName, TFileMode::Create, TShareMode::DenyWrite);
  file.Write(text.data(), text.size());
}

}  // namespace

TModeEnd Browse(TRun& run, const std::string&) {
  const std::string path =
      NormalizePath(run.Parser->ExpandVariables(Argument(run.Arguments, 2)), false);
  const std::string outDir =
      NormalizePath(run.Parser->ExpandVariables(Argument(run.Arguments, 3)), true);
  if (path.empty() || outDir.empty()) {
    run.Report(lvFatal, "-browse needs PATH OUTDIR");
    return TModeEnd::Stop;
  }
  run.Report(lvSection, "parse");
  const std::string gameType = run.Switches.Value("gametype");
  if (!gameType.empty()) run.Parser->SelectGameType(gameType);
  const std::string root = NormalizePath(path, true);
  // PATH is read as a file system only when it is a folder holding the FAT file; otherwise it must
  // be an existing file and is read as one archive.
  const bool fileSystem = DirectoryExists(path) && FileExists(root + run.FatFileName);
  if (!fileSystem && !FileExists(path)) {
    run.Report(lvFatal, "Nothing found at " + path);
    return TModeEnd::Stop;
  }
  // A dry run only records what would be written, returning before journals are recovered or
  // anything is read or created.
  if (run.Plan) {
    run.Plan->Add(TPlanPart::Command, "",
                  "write a page of the files of " + path + " into " + outDir + kPageName +
                      ", with the pictures of its FSH files in " + outDir + kPicturesFolder);
    return TModeEnd::GoOn;
  }
  // A stopped run is finished first, as for every run that reads the game.
  RecoverJournalsIn(
      fileSystem ? root : ExtractFilePath(path),
      [&run](const std::string& warning) { run.Report(lvWarning, warning); }, false, true);

  // List makes the check fill Listing with every archive and entry, which both the rows and the
  // pictures are built from.
  TVerifyOptions options;
  options.List = true;
  options.Threads = run.Threads;
  TVerifyResult result;
  if (fileSystem) {
    run.Report(lvMessage, "Reading the file system at " + root);
    result = VerifyFileSystem(root, run.FatFileName, run.Parser->GetCurrentGame(),
                              run.Parser->Configuration.Games, options);
  } else {
    run.Report(lvMessage, "Reading the archive " + path);
    result = VerifyArchive(path, options);
  }
  TBrowsePage page;
  page.Title = path;
  TRowBuilder rows(result, page);
  rows.Build();

  try {
    ForceDirectories(outDir);
  } catch (const std::exception& error) {
    run.Report(lvFatal, "Error creating " + outDir + ": " + error.what());
    return TModeEnd::Stop;
  }
  TPictureWriter pictures(run, page, outDir);
  // Archives that did not open get no pictures. In a file system each archive is found under root
  // by its listed name; a lone archive is PATH itself.
  for (size_t a = 0; a < result.Listing.size(); ++a)
    if (result.Listing[a].Opened)
      pictures.Archive(fileSystem ? root + result.Listing[a].Name : path, rows.RowOf()[a]);
  pictures.Flush();

  const TImageCounts& counts = pictures.Counts();
  // For example "120 files in 3 archives; 40 pictures of 12 FSH files; 2 problems found". The
  // problem count covers every problem, whether placed on a row or in the page's list.
  page.Summary = Counted(static_cast<size_t>(result.Entries), "file", "files") + " in " +
                 Counted(static_cast<size_t>(result.Archives), "archive", "archives") + "; " +
                 Counted(counts.Pictures, "picture", "pictures") + " of " +
                 Counted(counts.Files, "FSH file", "FSH files") + "; " +
                 Counted(result.Problems.size(), "problem", "problems") + " found";
  WriteTextFile(outDir + kPageName, BrowsePageHtml(page));
  run.Report(lvMessage, "Wrote " + outDir + kPageName + ": " + page.Summary);
  return TModeEnd::GoOn;
}

}  // namespace kelofs
