#include "driver/options.h"

#include <string_view>

#include "platform/text_compare.h"
#include "script/text.h"

namespace kelofs {

namespace {

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  return SameTextIgnoreCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

std::string Argument(const TArgumentList& arguments, size_t n) {
  return n < arguments.size() ? arguments[n] : std::string();
}

size_t ArgumentCount(const TArgumentList& arguments) {
  return arguments.empty() ? 0 : arguments.size() - 1;
}

std::string ValueOption(const TArgumentList& arguments, const std::string& name) {
  const std::string prefix = "-" + name + "=";
  for (size_t i = 1; i < arguments.size(); ++i)
    if (StartsWithIgnoreCase(arguments[i], prefix)) return arguments[i].substr(prefix.size());
  return "";
}

std::string TakeValueOption(TArgumentList& arguments, const std::string& name) {
  const std::string value = ValueOption(arguments, name);
  const std::string prefix = "-" + name + "=";
  for (size_t i = arguments.size(); i-- > 1;)
    if (StartsWithIgnoreCase(arguments[i], prefix))
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
  return value;
}

bool FlagOption(const TArgumentList& arguments, const std::string& name) {
  const std::string prefix = "-" + name;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (StartsWithIgnoreCase(arguments[i], prefix)) return true;
  return false;
}

std::string CommandLineSummary(const TArgumentList& arguments) {
  std::string summary;
  for (size_t i = 1; i < arguments.size(); ++i)
    summary += "[" + arguments[i] + "] ";
  return TrimText(summary);
}

}  // namespace kelofs
