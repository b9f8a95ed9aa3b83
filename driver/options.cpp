/*
 * Reads the command line, where index 0 is the program and is skipped everywhere. Free helpers
 * read positional arguments and ad-hoc "-NAME=VALUE" and "-NAME" options. The kSwitches table
 * defines known switches with their form and the stage at which TakeSwitches strips them.
 * TSwitches records which table switches were given, under the spec's name. FindUnknownSwitch
 * flags the first dash argument that is neither a table switch nor a mode word, and NearestSwitch
 * suggests a close name by edit distance.
 */
#include "driver/options.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/text_compare.h"
#include "script/text.h"

namespace kelofs {

namespace {

// The length check comes first, so the substring never runs past the text.
bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  return SameTextIgnoreCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

// Out-of-range positions read as an empty string, so a missing argument and an empty one look
// alike.
std::string Argument(const TArgumentList& arguments, size_t n) {
  return n < arguments.size() ? arguments[n] : std::string();
}

// Excludes the program name at index 0.
size_t ArgumentCount(const TArgumentList& arguments) {
  return arguments.empty() ? 0 : arguments.size() - 1;
}

// The first match wins. The name is matched ignoring case, the value keeps its case, and "" also
// means absent.
std::string ValueOption(const TArgumentList& arguments, const std::string& name) {
  const std::string prefix = "-" + name + "=";
  for (size_t i = 1; i < arguments.size(); ++i)
    if (StartsWithIgnoreCase(arguments[i], prefix)) return arguments[i].substr(prefix.size());
  return "";
}

std::string TakeValueOption(TArgumentList& arguments, const std::string& name) {
  const std::string value = ValueOption(arguments, name);
  const std::string prefix = "-" + name + "=";
  // Walks backwards so each erase shifts only indices already visited. Every copy of the option is
  // removed, and index 0 never is.
  for (size_t i = arguments.size(); i-- > 1;)
    if (StartsWithIgnoreCase(arguments[i], prefix))
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
  return value;
}

// A prefix test, so "-quietly" also counts as "quiet".
bool FlagOption(const TArgumentList& arguments, const std::string& name) {
  const std::string prefix = "-" + name;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (StartsWithIgnoreCase(arguments[i], prefix)) return true;
  return false;
}

namespace {

using F = TSwitchForm;
using T = TSwitchTaken;

// Every switch, for every mode and the script mode; the usage lists them in
// this order.
constexpr TSwitchSpec kSwitches[] = {
    {"config", F::Value, T::Never, "FILE", "one more configuration file"},
    {"gametype", F::Value, T::Never, "CODENAME", "the game the batch modes work on"},
    {"fshhashing", F::Value, T::Never, "MODE",
     "how the batch modes give FSH images their hashes (default random_only)"},
    {"showprogress", F::FlagPrefix, T::Never, "", "show the progress window (kfspbar)"},
    {"quiet", F::Flag, T::AfterSummary, "", "only errors on standard error, no progress line"},
    {"noprogress", F::Flag, T::AfterSummary, "", "no progress line on the terminal"},
    {"decompressed", F::Flag, T::AfterSummary, "",
     "-e, -depackfs, -depackbig: write compressed files decompressed"},
    {"threads", F::Value, T::AfterSummary, "N",
     "threads that prepare and decode files; default one per core; the results are the same"
     " for any number"},
    {"compression", F::Value, T::AfterSummary, "greedy|max",
     "the encoder of files stored compressed (tasks with |c, -createfs, -createbig, -r/-a/-ar"
     " -c, -compress): greedy, the default, writes the format's reference bytes; max, an"
     " optimal parse, writes smaller files several times more slowly; both decode everywhere;"
     " any other value stops the run"},
    {"imagequality", F::Value, T::AfterSummary, "best|fast",
     "-packimages: the DXT encoder's fit, best (the default) or fast"},
    {"dryrun", F::Flag, T::AfterSummary, "",
     "show what the run would change, on standard output, and change nothing: not the game,"
     " not extraction targets, not folders, not the registry; the exit code is the real run's"},
    {"allow", F::Value, T::AfterSummary, "DIR",
     "scripts: one more folder the script may change, besides the game it mounts, its own"
     " folder and the working directory (may be repeated)"},
    {"unconfined", F::Flag, T::AfterSummary, "",
     "scripts: no limit on the folders and registry keys a script may change (for your own"
     " scripts)"},
    {"keepundo", F::Value, T::AfterSummary, "N",
     "runs that change a game keep the undo records of its newest N runs (default 3); 0 keeps"
     " none and removes those kept"},
    {"wineprefix", F::Value, T::BeforeLog, "DIR",
     "on Linux, the Wine prefix whose registry and drive letters the run uses (default"
     " $WINEPREFIX, else ~/.wine)"},
};

// An unlisted name is a programming error: the TSwitches readers throw rather than return empty.
const TSwitchSpec& SpecNamed(std::string_view name) {
  for (const TSwitchSpec& spec : kSwitches)
    if (spec.Name == name) return spec;
  throw std::logic_error("no switch named " + std::string(name));
}

// Flag form needs the whole argument to match. Value and FlagPrefix forms match as prefixes, for
// example "-threads=4" or any argument starting "-showprogress".
bool IsSwitch(const TSwitchSpec& spec, const std::string& argument) {
  const std::string text = SwitchText(spec);
  if (spec.Form == F::Flag) return SameTextIgnoreCase(argument, text);
  return StartsWithIgnoreCase(argument, text);
}

// Edits that turn a into b: insertions, deletions, replacements and
// exchanges of two neighbours, one each.
size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b; the borders are
  // pure insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      // Swapping two neighbours costs one edit: "quite" to "quiet" is 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Lowers ASCII letters only; other bytes, including UTF-8, stay as they are.
std::string Lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

}  // namespace

std::span<const TSwitchSpec> KnownSwitches() {
  return kSwitches;
}

// For example "threads" becomes "-threads=" and "quiet" becomes "-quiet".
std::string SwitchText(const TSwitchSpec& spec) {
  std::string text(1, '-');
  text += spec.Name;
  if (spec.Form == F::Value) text += '=';
  return text;
}

// Returns the first spec in table order whose text matches, or null.
const TSwitchSpec* FindSwitch(const std::string& argument) {
  for (const TSwitchSpec& spec : kSwitches)
    if (IsSwitch(spec, argument)) return &spec;
  return nullptr;
}

// Stores the whole argument, prefix included, under the spec name; Value and Values strip the
// prefix when read.
TSwitches::TSwitches(const TArgumentList& arguments) {
  for (size_t n = 1; n < arguments.size(); ++n)
    for (const TSwitchSpec& spec : kSwitches)
      if (IsSwitch(spec, arguments[n])) given_.emplace(std::string(spec.Name), arguments[n]);
}

bool TSwitches::Flag(std::string_view name) const {
  // Called only to reject names absent from the table.
  SpecNamed(name);
  return given_.find(name) != given_.end();
}

// Reads the first stored entry for the name and cuts SwitchText's length. Matching ignored case,
// so "-THREADS=4" still yields "4".
std::string TSwitches::Value(std::string_view name) const {
  const TSwitchSpec& spec = SpecNamed(name);
  const auto found = given_.lower_bound(name);
  if (found != given_.end() && found->first != name) return "";
  if (found == given_.end()) return "";
  return found->second.substr(SwitchText(spec).size());
}

// The argument as typed, useful for FlagPrefix switches whose tail carries meaning.
std::string TSwitches::Argument(std::string_view name) const {
  SpecNamed(name);
  const auto found = given_.lower_bound(name);
  return found == given_.end() || found->first != name ? std::string() : found->second;
}

// Every entry for the name, so a repeated switch such as -allow gives each value.
std::vector<std::string> TSwitches::Values(std::string_view name) const {
  const TSwitchSpec& spec = SpecNamed(name);
  std::vector<std::string> values;
  for (auto [at, end] = given_.equal_range(name); at != end; ++at)
    values.push_back(at->second.substr(SwitchText(spec).size()));
  return values;
}

// Keeps index 0, non-switches and switches of other stages; Never switches survive every call.
void TakeSwitches(TArgumentList& arguments, TSwitchTaken stage) {
  TArgumentList kept;
  for (size_t n = 0; n < arguments.size(); ++n) {
    const TSwitchSpec* spec = n == 0 ? nullptr : FindSwitch(arguments[n]);
    if (!spec || spec->Taken != stage) kept.push_back(std::move(arguments[n]));
  }
  arguments = std::move(kept);
}

std::string NearestSwitch(const std::string& argument, std::span<const std::string> modeSwitches) {
  if (argument.empty() || argument[0] != '-') return "";
  // Without its first "-": "--quiet" is one edit from "quiet".
  const std::string typed = Lowered(argument.substr(1, argument.find('=') - 1));
  std::string nearest;
  // Only distances of 2 or less qualify, and only below half the name's length. For "allow" (5), a
  // distance of 2 passes since 4 < 5. Strict comparison keeps the earliest candidate on ties,
  // table first.
  size_t best = 3;
  const auto consider = [&](const std::string& name, const std::string& shown) {
    const size_t distance = EditDistance(typed, Lowered(name));
    if (distance < best && 2 * distance < name.size()) {
      best = distance;
      nearest = shown;
    }
  };
  for (const TSwitchSpec& spec : kSwitches)
    consider(std::string(spec.Name), SwitchText(spec));
  for (const std::string& word : modeSwitches)
    consider(word.substr(1), word);
  return nearest;
}

std::optional<std::string> FindUnknownSwitch(const TArgumentList& arguments, size_t first,
                                             std::span<const std::string> modeSwitches) {
  // Never earlier than 1, so the program name is never examined.
  for (size_t n = std::max<size_t>(first, 1); n < arguments.size(); ++n) {
    const std::string& argument = arguments[n];
    if (argument.empty() || argument[0] != '-' || FindSwitch(argument)) continue;
    // Mode words must match exactly, case included.
    if (std::find(modeSwitches.begin(), modeSwitches.end(), argument) != modeSwitches.end())
      continue;
    std::string text = "unknown option " + argument;
    if (const std::string nearest = NearestSwitch(argument, modeSwitches); !nearest.empty())
      text += " (did you mean " + nearest + "?)";
    // Only the first unknown argument is reported.
    return text;
  }
  return std::nullopt;
}

std::string CommandLineSummary(const TArgumentList& arguments) {
  std::string summary;
  // Example: ["prog", "-e", "a b"] gives "[-e] [a b] " before TrimText receives it.
  for (size_t i = 1; i < arguments.size(); ++i)
    summary += "[" + arguments[i] + "] ";
  return TrimText(summary);
}

}  // namespace kelofs
