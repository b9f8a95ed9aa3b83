// Measuring what the shell copy and delete would touch, for a dry run's
// plan. Portable: the standard library walks the tree on both platforms.
#include <filesystem>
#include <system_error>

#include "base/path_text.h"
#include "platform/find_files.h"
#include "platform/shell_files.h"

namespace kelofs {

namespace fs = std::filesystem;

namespace {

// UTF-8 text as a path on every platform (the Windows library would read a
// narrow string in the ANSI code page).
fs::path PathOf(const std::string& text) {
  std::string native = text;
#ifndef _WIN32
  for (char& c : native)
    if (c == '\\') c = '/';
#endif
  return fs::path(std::u8string(native.begin(), native.end()));
}

void Measure(const fs::path& path, TTreeSize& size) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return;
  if (fs::is_symlink(status) || !fs::is_directory(status)) {
    ++size.Files;
    if (fs::is_regular_file(status)) {
      const auto bytes = fs::file_size(path, error);
      if (!error) size.Bytes += static_cast<int64_t>(bytes);
    }
    return;
  }
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied,
                                           error),
       end;
       !error && it != end; it.increment(error)) {
    const fs::file_status entry = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(entry)) continue;
    ++size.Files;
    if (fs::is_regular_file(entry)) {
      const auto bytes = it->file_size(error);
      if (!error) size.Bytes += static_cast<int64_t>(bytes);
      error.clear();
    }
  }
}

}  // namespace

TTreeSize MeasureTree(const std::string& path) {
  TTreeSize size;
  Measure(PathOf(path), size);
  return size;
}

TTreeSize MeasureCopySource(const std::string& source) {
  const TPathSplit split = SplitPath(source);
  const std::string name(split.Name);
  if (name.find_first_of("*?") == std::string::npos) return MeasureTree(source);
  TTreeSize size;
  std::error_code error;
  const fs::path folder = PathOf(FolderOrCurrent(source));
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::u8string entry = it->path().filename().u8string();
    if (FileNameMatches(std::string(entry.begin(), entry.end()), name)) Measure(it->path(), size);
  }
  return size;
}

}  // namespace kelofs
