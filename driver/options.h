// The command line as the run sees it: arguments numbered from 1 (argument
// 0 is the program's own path), a missing one reading as the empty string,
// and the named options that may stand at any position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelofs {

using TArgumentList = std::vector<std::string>;

// Argument n, or the empty string when there is none.
std::string Argument(const TArgumentList& arguments, size_t n);
// The number of arguments after argument 0.
size_t ArgumentCount(const TArgumentList& arguments);

// The remainder of the first argument (from 1 on) that begins with "-",
// name and "=", the prefix compared with SameTextIgnoreCase (the user's
// locale, case ignored) and only when the argument is at least as long as
// it; empty when no argument does. -GameType=fifa09 gives "fifa09" for
// "gametype".
std::string ValueOption(const TArgumentList& arguments, const std::string& name);
// ValueOption, after which every argument that it would match is taken out
// of the list, so the arguments around it keep their numbers.
std::string TakeValueOption(TArgumentList& arguments, const std::string& name);
// True when an argument (from 1 on) begins with "-" and name, compared the
// same way. A prefix test: -showprogressbar sets "showprogress".
bool FlagOption(const TArgumentList& arguments, const std::string& name);

// --- switches ---
// Every switch the program knows is one entry of one table (options.cpp):
// its name, how it is written, when it leaves the argument list and its
// line in the usage text. Names are compared with case ignored.
enum class TSwitchForm : uint8_t {
  Flag,        // -name, the whole argument
  FlagPrefix,  // -name and anything after it: -showprogressbar is -showprogress
  Value,       // -name=VALUE
};
enum class TSwitchTaken : uint8_t {
  Never,         // stays where it stands (the named options the modes read)
  AfterSummary,  // in the command-line summary, then off the list
  BeforeLog,     // off the list before the log opens, so not in the summary
};
struct TSwitchSpec {
  std::string_view Name;
  TSwitchForm Form;
  TSwitchTaken Taken;
  std::string_view ValueName;  // Value form: what the usage calls the value
  std::string_view Help;       // the usage text's line
};

std::span<const TSwitchSpec> KnownSwitches();
// The known switch that an argument is, or null.
const TSwitchSpec* FindSwitch(const std::string& argument);
// How the usage and the suggestions write a switch: "-quiet", "-threads=".
std::string SwitchText(const TSwitchSpec& spec);

// The switches of one command line, read once from all of its arguments
// (from 1 on), wherever they stand. A value is that of the first argument
// that gives the switch, as ValueOption finds it.
class TSwitches {
 public:
  TSwitches() = default;
  explicit TSwitches(const TArgumentList& arguments);
  // True when the switch was given. name must be in the table.
  bool Flag(std::string_view name) const;
  // The value given; empty when none was.
  std::string Value(std::string_view name) const;
  // The argument that gave the switch, as typed; empty when none did.
  std::string Argument(std::string_view name) const;
  // Every value given, in the order of the arguments (a switch that may be
  // repeated: -allow=A -allow=B).
  std::vector<std::string> Values(std::string_view name) const;

 private:
  // name: argument, in the order given
  std::multimap<std::string, std::string, std::less<>> given_;
};

// Takes off the list every switch that leaves it at that stage; the other
// arguments keep their order.
void TakeSwitches(TArgumentList& arguments, TSwitchTaken stage);

// The first argument from position first on that starts with "-" and is
// neither a known switch nor one of modeSwitches (compared exactly): the
// text "unknown option ARGUMENT", followed by " (did you mean -name?)" when
// a switch is close to it. Nothing when every such argument is known.
std::optional<std::string> FindUnknownSwitch(const TArgumentList& arguments, size_t first,
                                             std::span<const std::string> modeSwitches = {});
// The switch nearest to a mistyped one (its name before any "=", case
// ignored) by edit distance, with an exchange of two neighbours counting
// as one edit; only a close one (at most 2 edits, and fewer than half the
// name's letters): "-threads=" for "-trheads=2". Empty when none is close.
std::string NearestSwitch(const std::string& argument,
                          std::span<const std::string> modeSwitches = {});

// "[" argument "] " for every argument from 1 on, with leading and trailing
// blanks and control characters removed: -fix and C:\Game give
// "[-fix] [C:\Game]".
std::string CommandLineSummary(const TArgumentList& arguments);

}  // namespace kelofs
