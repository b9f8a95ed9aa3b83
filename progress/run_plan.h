// What a dry run would change. Every part of the program that would write
// tells the plan instead, at the point where it would have written, so the
// plan comes from the same decisions as a real run. The plan is read once,
// at the end of the run, as lines for a person.
//
// Calls come from the run's calling thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelofs {

// The part of the plan a line belongs to, in the order they are shown.
enum class TPlanPart {
  Archive,     // per archive: replaced, added, deleted, how it is rewritten
  FileSystem,  // the FAT and the .bh header files
  Command,     // folders, copies, deletions of folders, registry values
  Extraction,  // files extracted
  Refused,     // what the script's boundary refused, and why
  Undo,        // what an undo would restore
};

class TRunPlan {
 public:
  // A line of part; for TPlanPart::Archive, heading is the archive's name
  // (lines of one archive are shown together under it, archives in the
  // order first met). bytes: what the change writes, counted in the total.
  void Add(TPlanPart part, const std::string& heading, const std::string& line,
           int64_t bytes = 0);
  // The room the run needs on the volume of where, against what is free
  // (free < 0: unknown). The last call holds.
  void SetRoom(const std::string& where, int64_t needed, int64_t free);
  // A closing remark, shown once however often it is given.
  void AddRemark(const std::string& text);

  int64_t BytesToWrite() const { return bytes_; }
  bool Empty() const;
  // The plan for a person: a first line, the parts that have lines, each
  // under its title, the totals, then the remarks. Lines have no line end.
  std::vector<std::string> Lines() const;

 private:
  struct TLine {
    TPlanPart Part;
    std::string Heading;
    std::string Text;
  };
  std::vector<TLine> lines_;
  int64_t bytes_ = 0;
  std::string roomWhere_;
  int64_t roomNeeded_ = -1;
  int64_t roomFree_ = -1;
  std::vector<std::string> remarks_;
};

// 1234567 as "1,234,567".
std::string GroupedNumber(int64_t n);

}  // namespace kelofs
