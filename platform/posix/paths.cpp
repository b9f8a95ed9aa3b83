#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii_text.h"
#include "base/path_text.h"
#include "platform/paths.h"
#include "platform/posix/drive_letters.h"

namespace kelofs {

namespace {

// Function-local, so that a resolver installed by another unit's static
// initializer finds it constructed.
posix::TDriveResolver& DriveResolver() {
  static posix::TDriveResolver resolver;
  return resolver;
}

// The spelling of name inside directory when it exists only in another
// letter case; empty when there is no such entry.
std::string FindNameIgnoringCase(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return {};
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    if (!SameAsciiIgnoreCase(entry->d_name, name)) continue;
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  closedir(dir);
  return best;
}

// "C:", "C:/..." (after "\\" became "/"): the forms that name a drive.
bool BeginsWithDrive(const std::string& text) {
  const char letter = text.size() >= 2 ? text[0] : '\0';
  const bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return isLetter && text[1] == ':' && (text.size() == 2 || text[2] == '/');
}

// The components of a "/"-separated path with "." and ".." resolved; ".."
// at the root stays there, as Windows keeps it.
std::vector<std::string> ResolvedParts(const std::string& path) {
  std::vector<std::string> parts;
  for (std::string& part : PathNames(path, kPosixPathDelimiters)) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(std::move(part));
    }
  }
  return parts;
}

// The path below a drive's root, resolved.
std::string BelowDriveRoot(const std::string& tail) {
  std::string result;
  for (const std::string& part : ResolvedParts(tail))
    result += "/" + part;
  return result;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

namespace posix {

void SetDriveResolver(TDriveResolver resolver) {
  DriveResolver() = std::move(resolver);
}

}  // namespace posix

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string FullPathName(const std::string& path) {
  if (path.empty()) return {};
  std::string text = path;
  for (char& c : text)
    if (c == '\\') c = '/';
  std::optional<std::string> root;
  if (BeginsWithDrive(text) && DriveResolver()) root = DriveResolver()(text[0]);
  if (root) {
    const bool directory = text.size() == 2 || text.back() == '/';
    if (*root == "/") root->clear();
    text = *root + BelowDriveRoot(text.substr(2)) + (directory ? "/" : "");
    if (text.empty()) text = '/';
  }
  if (text[0] != '/') text = CurrentDirectory() + "/" + text;
  const bool trailing = text.back() == '/';

  const std::vector<std::string> parts = ResolvedParts(text);
  std::string result;
  // Most paths exist as written: one look-up then settles every component.
  for (const std::string& part : parts) {
    result += '/';
    result += part;
  }
  if (!result.empty() && Exists(result)) return trailing ? result + '/' : result;
  result.clear();
  bool resolving = true;  // stops at the first component that exists in no case
  for (const std::string& part : parts) {
    const size_t parentLength = result.size();
    result += '/';
    result += part;
    if (!resolving || Exists(result)) continue;
    const std::string found =
        FindNameIgnoringCase(parentLength == 0 ? "/" : result.substr(0, parentLength), part);
    if (found.empty()) {
      resolving = false;
    } else {
      result.resize(parentLength + 1);
      result += found;
    }
  }
  if (result.empty() || trailing) result += '/';
  return result;
}

}  // namespace kelofs

namespace kelofs {

std::string ResolvedPathName(const std::string& path) {
  const std::string full = FullPathName(path);
  if (full.empty()) return {};
  const bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts = ResolvedParts(full);
  // The longest existing part is resolved by the OS; what follows does not
  // exist yet, so no link can be in it.
  std::vector<std::string> rest;
  while (true) {
    std::string head;
    for (const std::string& part : parts)
      head += "/" + part;
    if (head.empty()) head = "/";
    char buffer[PATH_MAX];
    if (realpath(head.c_str(), buffer) != nullptr) {
      std::string result = buffer;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        result += (result.back() == '/' ? "" : "/") + *it;
      if (trailing && result.back() != '/') result += '/';
      return result;
    }
    if (parts.empty()) return full;
    rest.push_back(parts.back());
    parts.pop_back();
  }
}

bool IsSameOrBelow(const std::string& path, const std::string& folder) {
  const std::vector<std::string> inner = PathNames(path, kPosixPathDelimiters);
  const std::vector<std::string> outer = PathNames(folder, kPosixPathDelimiters);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace kelofs
