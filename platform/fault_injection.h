// A test-only switch that makes one chosen write of the run fail, so that
// tests can prove a run leaves every game file as before or as after.
//
// The environment variable KELOFS_FAULT is read once, at the first write:
//   count:FILE  every write point appends one line "<operation> <name>" to
//               FILE, so a test learns how many points a run has;
//   kill:N      the process ends at once at write point N (from 1), as if it
//               were killed; a write of several bytes writes half of them
//               first, as a power cut might;
//   full:N      write point N fails as on a full disk;
//   stop:N      a stop is requested at write point N, as Ctrl-C would be,
//               and the write goes on.
// Unset (the normal case) every point costs one test of a flag.
//
// Write points are every change the platform layer makes to a file: writes,
// creations, truncations and size changes, flushes, renames, links,
// deletions and directory creations.
#pragma once

#include <cstddef>
#include <string>

namespace kelofs {

enum class TFaultAction { None, Kill, Fail, Stop };

// Counts one write point and says what to do at it. Callers that cannot
// write part of their work use FaultPoint below.
TFaultAction NextFaultPoint(const char* operation, const std::string& name);

// The same, acting on the answer: ends the process for Kill, throws TError
// "<what> <name>: <the OS's disk-full message>" for Fail.
void FaultPoint(const char* operation, const std::string& name);

// For operations that report failure by their result: true when the point
// fails, ending the process for Kill.
bool FaultFails(const char* operation, const std::string& name);

// Ends the process without any clean-up, as a kill does.
[[noreturn]] void EndProcessAbruptly();

// The TError message a failing write point reports.
std::string InjectedFailureMessage(const char* operation, const std::string& name);

}  // namespace kelofs
