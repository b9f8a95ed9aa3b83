// Fixtures for the file-system engine tests: a game root with a FAT and
// archives spelt out byte by byte, a scratch current directory for the
// temporary files, and a log catcher.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/fat_file.h"
#include "fs/kfs.h"
#include "platform/files.h"
#include "platform/library.h"
#include "tests/unit/big_fixtures.h"
#include "tests/unit/test_support.h"

namespace kelofs::test {

// One FAT entry as the fixture writes it; the key comes from the name.
struct TFatRow {
  std::string Name;
  uint8_t Big = 0;
  uint32_t Index = 0;
  uint32_t Size = 0;
  uint8_t Compressed = 0;
};

// keyWidth: the entry width the keys are made for (0: entrySize), as a
// rebuild for a game of the other width would make them.
inline Bytes FatBytes(const std::vector<std::string>& names, const std::vector<TFatRow>& rows,
                      uint32_t entrySize = 20, uint32_t keyWidth = 0) {
  TByteBuilder b;
  b.Text("BFAT").U32le(0).U32le(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names)
    b.Text(n).Zeros(16 - n.size());
  b.U32le(0xFFFFFFFF).U32le(entrySize).U32le(static_cast<uint32_t>(rows.size()));
  for (const TFatRow& r : rows) {
    const uint64_t key = FatFileKey(r.Name, keyWidth ? keyWidth : entrySize);
    if (entrySize == 20)
      b.U32le(static_cast<uint32_t>(key))
          .U32le(static_cast<uint32_t>(key >> 32))
          .U32le(r.Index)
          .U32le(r.Size)
          .U8(r.Big)
          .U8(r.Compressed)
          .U16le(0);
    else
      b.U32le(static_cast<uint32_t>(key))
          .U16le(static_cast<uint16_t>(r.Index))
          .U8(0)
          .U8(static_cast<uint8_t>(r.Big | r.Compressed << 7))
          .U32le(r.Size);
  }
  b.U32le(0xFFFFFFFF);
  return b.Get();
}

// The names zdata_00.big .. zdata_<n-1>.big.
inline std::vector<std::string> ZdataNames(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "zdata_%.2d.big", i);
    names.emplace_back(buffer);
  }
  return names;
}

// A minimal FSH image: one entry whose only block is a hash record holding
// "a," and a ten-character hash.
inline Bytes FshImage(const std::string& hash = "0x11111111") {
  const std::string text = "a," + hash;
  TByteBuilder b;
  b.Text("SHPI").U32le(0).U32le(1).Text("G264").Text("ABCD").U32le(24);
  b.U32le(0x6F).U32le(static_cast<uint32_t>(text.size() + 1)).Text(text).U8(0);
  return b.Get();
}
// The hash of an image made by FshImage, read by the fixture itself.
inline std::string FshHashOf(const Bytes& image) {
  if (image.size() < 44) return "<short>";
  return std::string(image.begin() + 34, image.begin() + 44);
}

inline std::string WithSeparator(const std::filesystem::path& dir) {
  return dir.string() + static_cast<char>(std::filesystem::path::preferred_separator);
}

// Routes the hub's progress to the recording test library built beside the
// tests (kfspbar_recorder.cpp) and reads back its calls.
class TProgressRecorder {
 public:
  TProgressRecorder(TEventer& hub, const std::string& recordFile) : hub_(hub), file_(recordFile) {
    SetRecordPath(file_);
    hub_.LoadProgressLibraryFrom(ProgramDirectory() + SharedLibraryName("kfspbar"));
  }
  ~TProgressRecorder() {
    hub_.Close();
    SetRecordPath("");
  }
  // The setProgress calls recorded so far, as "position,total".
  std::vector<std::string> Progress() const {
    std::vector<std::string> calls;
    if (!FileExists(file_)) return calls;
    const Bytes bytes = ReadFileBytes(file_);
    std::string line;
    for (uint8_t b : bytes) {
      if (b != '\n') {
        line += static_cast<char>(b);
        continue;
      }
      if (line.rfind("setProgress(", 0) == 0) calls.push_back(line.substr(12, line.size() - 13));
      line.clear();
    }
    return calls;
  }
  bool Active() const { return hub_.Active(); }

 private:
  static void SetRecordPath(const std::string& path) {
#ifdef _WIN32
    _putenv_s("KFSPBAR_RECORD", path.c_str());
#else
    setenv("KFSPBAR_RECORD", path.c_str(), 1);
#endif
  }
  TEventer& hub_;
  std::string file_;
};

class KfsFixture : public ::testing::Test {
 protected:
  TScratchDir root_;    // the game's root directory
  TScratchDir source_;  // external files
  TScratchDir work_;    // the current directory, where temporary files go
  TCurrentDir cd_{work_.Path()};
  TLogCatcher log_;

  std::string Root() const { return WithSeparator(root_.Path()); }
  std::string Source() const { return WithSeparator(source_.Path()); }

  void WriteFat(const std::vector<std::string>& names, const std::vector<TFatRow>& rows,
                uint32_t entrySize = 20) {
    WriteFileBytes(root_.File("fifa.fat"), FatBytes(names, rows, entrySize));
  }
  void WriteBig(const std::string& name, const std::vector<TFixtureFile>& files) {
    WriteFileBytes(root_.File(name), StandardBig(files));
  }
  std::string WriteSource(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(source_.File(name), bytes);
    return name;
  }

  std::unique_ptr<TKFS> Engine(const TGame& game = {}) {
    auto kfs = std::make_unique<TKFS>(Root());
    kfs->Eventer = &log_.Hub;
    kfs->Game = game;
    return kfs;
  }
  // Mounted engine: MountFileSystem and an empty MountBigs.
  std::unique_ptr<TKFS> Mounted(const TGame& game = {}) {
    auto kfs = Engine(game);
    kfs->MountFileSystem();
    kfs->MountBigs({});
    return kfs;
  }

  TTask Task(TTaskKind kind, const std::string& name, const std::string& fileName = "",
             int32_t bigNumber = -1, const std::string& bigId = "") {
    TTask t;
    t.Kind = kind;
    t.Name = name;
    t.FileName = fileName;
    t.Directory = Source();
    t.BigNumber = bigNumber;
    t.BigId = bigId;
    return t;
  }

  bool Logged(TLevel level, const std::string& text) const {
    const std::string line = std::to_string(level) + "|" + text;
    return std::find(log_.Lines.begin(), log_.Lines.end(), line) != log_.Lines.end();
  }
  size_t CountLevel(TLevel level) const {
    const std::string prefix = std::to_string(level) + "|";
    return static_cast<size_t>(
        std::count_if(log_.Lines.begin(), log_.Lines.end(),
                      [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Files in the current directory whose names start with "~".
  std::vector<std::string> TempFilesLeft() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_.Path()))
      if (e.path().filename().string().rfind("~", 0) == 0)
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Entry names and contents of an archive, read by the fixture's reader.
  std::vector<TFixtureFile> ReadBig(const std::string& name) const {
    const Bytes bytes = ReadFileBytes(root_.File(name));
    std::vector<TFixtureFile> files;
    for (const TFixtureEntry& e : ReadBigDirectory(bytes))
      files.push_back({e.Name, Bytes(bytes.begin() + e.Offset, bytes.begin() + e.Offset + e.Size)});
    return files;
  }
};

}  // namespace kelofs::test
