// Test helpers for the script engine: a parser whose messages are recorded.
#pragma once

#include <string>
#include <vector>

#include "progress/eventer.h"
#include "script/scnparser.h"

namespace kelofs::test {

struct TRecordedEvent {
  const void* Sender;
  TLevel Level;
  std::string Text;
};

// A parser wired to an event hub that records every message.
struct TRecordingParser {
  TEventer Hub;
  scnparser Parser;
  std::vector<TRecordedEvent> Events;

  TRecordingParser() {
    Hub.OnEvent = [this](const void* sender, TLevel level, const std::string& text) {
      Events.push_back({sender, level, text});
    };
    Parser.Eventer = &Hub;
  }

  // "level:text" for each message, section starts included.
  std::vector<std::string> Messages() const {
    std::vector<std::string> result;
    for (const TRecordedEvent& e : Events)
      result.push_back(std::to_string(e.Level) + ":" + e.Text);
    return result;
  }
  std::vector<std::string> MessagesAt(TLevel level) const {
    std::vector<std::string> result;
    for (const TRecordedEvent& e : Events)
      if (e.Level == level) result.push_back(e.Text);
    return result;
  }
  std::string Variable(const std::string& name) const {
    for (const TVariable& v : Parser.Variables)
      if (v.Name == name) return v.Value;
    return "<undefined>";
  }
};

}  // namespace kelofs::test
