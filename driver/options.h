// The command line as the run sees it: arguments numbered from 1 (argument
// 0 is the program's own path), a missing one reading as the empty string,
// and the named options that may stand at any position.
#pragma once

#include <cstddef>
#include <string>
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

// "[" argument "] " for every argument from 1 on, with leading and trailing
// blanks and control characters removed: -fix and C:\Game give
// "[-fix] [C:\Game]".
std::string CommandLineSummary(const TArgumentList& arguments);

}  // namespace kelofs
