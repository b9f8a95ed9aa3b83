/*
 * Reads KELOFS_FAULT once into a process-wide switch and decides, at each write point, whether the
 * write goes on, ends the process or fails. NextFaultPoint counts points under the switch's mutex,
 * so writers on several threads share one count. FaultPoint and FaultFails turn its answer into a
 * throw, an exit or a result. In count mode no point acts, and a stop point only requests an
 * interrupt.
 */
#include "platform/fault_injection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/error.h"
#include "platform/interrupt.h"

namespace kelofs {

namespace {

#ifdef _WIN32
constexpr int kDiskFullCode = 112;  // ERROR_DISK_FULL
#else
constexpr int kDiskFullCode = ENOSPC;
#endif

struct TFaultSwitch {
  bool Armed = false;
  TFaultAction Action = TFaultAction::None;
  long long Point = 0;  // the write point that acts, from 1
  std::string CountFile;
  long long Seen = 0;
  std::mutex Lock;
};

TFaultSwitch& Switch() {
  // Built once on first use, since the language runs a static's initialisation only once; unset,
  // empty or colon-less values leave the switch disarmed.
  static TFaultSwitch* const fault = [] {
    auto* s = new TFaultSwitch;
    const char* value = std::getenv("KELOFS_FAULT");
    if (!value || !*value) return s;
    const std::string text(value);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return s;
    const std::string kind = text.substr(0, colon);
    const std::string argument = text.substr(colon + 1);
    if (kind == "count") {
      s->CountFile = argument;
      s->Armed = !argument.empty();
    } else if (kind == "kill" || kind == "full" || kind == "stop") {
      // atoll gives 0 for text that is no number, which leaves the switch disarmed; with "kill:3"
      // the third point acts.
      s->Point = std::atoll(argument.c_str());
      s->Action = kind == "kill"   ? TFaultAction::Kill
                  : kind == "full" ? TFaultAction::Fail
                                   : TFaultAction::Stop;
      s->Armed = s->Point > 0;
    }
    return s;
  }();
  return *fault;
}

}  // namespace

TFaultAction NextFaultPoint(const char* operation, const std::string& name) {
  TFaultSwitch& s = Switch();
  if (!s.Armed) return TFaultAction::None;
  std::lock_guard<std::mutex> guard(s.Lock);
  ++s.Seen;
  if (!s.CountFile.empty()) {
    if (std::FILE* f = std::fopen(s.CountFile.c_str(), "ab")) {
      std::fprintf(f, "%s %s\n", operation, name.c_str());
      std::fclose(f);
    }
    return TFaultAction::None;
  }
  // Seen keeps rising, so only the Nth point acts; after "full:3" the fourth and later points go
  // on.
  if (s.Seen != s.Point) return TFaultAction::None;
  if (s.Action == TFaultAction::Stop) {
    // As Ctrl-C would at this moment: the write goes on, the next safe
    // point stops the run.
    RequestInterrupt();
    return TFaultAction::None;
  }
  return s.Action;
}

void FaultPoint(const char* operation, const std::string& name) {
  switch (NextFaultPoint(operation, name)) {
    case TFaultAction::None:
    case TFaultAction::Stop:
      return;
    case TFaultAction::Kill:
      EndProcessAbruptly();
    case TFaultAction::Fail:
      throw TError(InjectedFailureMessage(operation, name));
  }
}

bool FaultFails(const char* operation, const std::string& name) {
  const TFaultAction action = NextFaultPoint(operation, name);
  if (action == TFaultAction::Kill) EndProcessAbruptly();
  return action == TFaultAction::Fail;
}

void EndProcessAbruptly() {
  std::_Exit(137);
}

std::string InjectedFailureMessage(const char* operation, const std::string& name) {
  // For "writing" and "a.bin" this gives "Error writing a.bin: " followed by the OS's disk-full
  // text.
  return std::string("Error ") + operation + " " + name + ": " + OsErrorMessage(kDiskFullCode);
}

}  // namespace kelofs
