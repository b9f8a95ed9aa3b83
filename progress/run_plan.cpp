/*
 * Collects a dry run's planned changes as tagged lines, a running byte total, one room check and
 * unique remarks, and Lines renders them for a person. Archive lines are grouped under their
 * heading, archives in first-met order. The other parts follow in the fixed order of kParts, each
 * titled only when it has lines. The total and room figures come after the parts, and the remarks
 * come last.
 */
#include "progress/run_plan.h"

#include <algorithm>

namespace kelofs {

void TRunPlan::Add(TPlanPart part, const std::string& heading, const std::string& line,
                   int64_t bytes) {
  lines_.push_back({part, heading, line});
  // Zero or negative byte counts are ignored, so the total never shrinks.
  if (bytes > 0) bytes_ += bytes;
}

void TRunPlan::SetRoom(const std::string& where, int64_t needed, int64_t free) {
  roomWhere_ = where;
  roomNeeded_ = needed;
  roomFree_ = free;
}

void TRunPlan::AddRemark(const std::string& text) {
  // A linear search keeps remarks in first-given order without duplicates.
  if (std::find(remarks_.begin(), remarks_.end(), text) == remarks_.end())
    remarks_.push_back(text);
}

bool TRunPlan::Empty() const {
  return lines_.empty();
}

std::string GroupedNumber(int64_t n) {
  const bool negative = n < 0;
  std::string digits = std::to_string(negative ? -n : n);
  // Commas go in from the right every three digits: for "1234567" a comma goes in at index 4, then
  // at index 1, giving "1,234,567".
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return negative ? "-" + digits : digits;
}

std::vector<std::string> TRunPlan::Lines() const {
  std::vector<std::string> out;
  out.push_back(lines_.empty() ? "Dry run: nothing would be changed"
                               : "Dry run: nothing was changed; a real run would do this:");
  // Archives in the order first met, each with its lines.
  std::vector<std::string> archives;
  // Collects the distinct archive headings first; each heading then scans all lines, so an
  // archive's lines keep their order of adding.
  for (const TLine& line : lines_)
    if (line.Part == TPlanPart::Archive &&
        std::find(archives.begin(), archives.end(), line.Heading) == archives.end())
      archives.push_back(line.Heading);
  for (const std::string& archive : archives) {
    out.push_back("Archive " + archive + ":");
    for (const TLine& line : lines_)
      if (line.Part == TPlanPart::Archive && line.Heading == archive)
        out.push_back("  " + line.Text);
  }
  const struct {
    TPlanPart Part;
    const char* Title;
  } kParts[] = {{TPlanPart::FileSystem, "FAT and header files:"},
                {TPlanPart::Command, "Commands:"},
                {TPlanPart::Extraction, "Files extracted:"},
                {TPlanPart::Refused, "Refused:"},
                {TPlanPart::Undo, "Restored by the undo:"}};
  for (const auto& part : kParts) {
    bool titled = false;
    for (const TLine& line : lines_) {
      if (line.Part != part.Part) continue;
      if (!titled) out.push_back(part.Title);
      titled = true;
      out.push_back("  " + line.Text);
    }
  }
  std::string total = "Total: " + GroupedNumber(bytes_) + " bytes to write";
  // roomNeeded_ stays -1 until SetRoom is called, so the room clause appears only after that call;
  // a negative free amount leaves out the comparison and the warning.
  if (roomNeeded_ >= 0) {
    total += "; the run needs " + GroupedNumber(roomNeeded_) + " bytes on the volume of " +
             roomWhere_;
    if (roomFree_ >= 0)
      total += ", " + GroupedNumber(roomFree_) + " bytes are free" +
               (roomNeeded_ > roomFree_ ? " (not enough: the run would stop before writing)" : "");
  }
  out.push_back(total);
  for (const std::string& remark : remarks_)
    out.push_back(remark);
  return out;
}

}  // namespace kelofs
