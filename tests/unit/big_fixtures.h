// Fixtures for the BIG tests: archives spelt out byte by byte, a log catcher
// and streams that misbehave on purpose.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/stream.h"
#include "progress/eventer.h"
#include "tests/unit/test_support.h"

namespace kelofs::test {

struct TFixtureFile {
  std::string Name;
  Bytes Data;
};

struct TFixtureEntry {
  uint32_t Offset;
  uint32_t Size;
  std::string Name;
};

// Header and directory exactly as given (the archive size field is taken as
// given too), without data.
inline TByteBuilder BigHead(const std::string& magic, uint32_t archiveSize,
                            const std::vector<TFixtureEntry>& entries) {
  uint32_t headerSize = 16;
  for (const auto& e : entries)
    headerSize += static_cast<uint32_t>(e.Name.size()) + 9;
  TByteBuilder b;
  b.Text(magic).U32le(archiveSize).U32be(static_cast<uint32_t>(entries.size())).U32be(headerSize);
  for (const auto& e : entries)
    b.U32be(e.Offset).U32be(e.Size).Text(e.Name).U8(0);
  return b;
}

inline uint32_t Align256(size_t n) {
  return static_cast<uint32_t>((n + 255) / 256 * 256);
}

// The compact layout: data from the aligned end of the directory on, every
// file padded with zero bytes to a multiple of 256.
inline Bytes StandardBig(const std::vector<TFixtureFile>& files,
                         const std::string& magic = "BIGF") {
  size_t headerSize = 16;
  for (const auto& f : files)
    headerSize += f.Name.size() + 9;
  uint32_t offset = Align256(headerSize);
  std::vector<TFixtureEntry> entries;
  for (const auto& f : files) {
    entries.push_back({offset, static_cast<uint32_t>(f.Data.size()), f.Name});
    offset += Align256(f.Data.size());
  }
  TByteBuilder b = BigHead(magic, offset, entries);
  b.Zeros(Align256(headerSize) - b.Size());
  for (const auto& f : files)
    b.Raw(f.Data).Zeros(Align256(f.Data.size()) - f.Data.size());
  return b.Get();
}

// The fixture's own directory reader, for archives known to be well formed.
inline std::vector<TFixtureEntry> ReadBigDirectory(const Bytes& bytes) {
  auto be = [&bytes](size_t at) {
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 |
           uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
  };
  std::vector<TFixtureEntry> entries;
  size_t at = 16;
  for (uint32_t i = 0, count = be(8); i < count; ++i) {
    TFixtureEntry e{be(at), be(at + 4), ""};
    at += 8;
    while (bytes.at(at) != 0)
      e.Name += static_cast<char>(bytes.at(at++));
    ++at;
    entries.push_back(e);
  }
  return entries;
}

// Collects "level|text" lines.
struct TLogCatcher {
  TEventer Hub;
  std::vector<std::string> Lines;
  TLogCatcher() {
    Hub.OnEvent = [this](const void*, TLevel level, const std::string& text) {
      Lines.push_back(std::to_string(level) + "|" + text);
    };
  }
};

// Reports a size but fails while being read, after failAfter bytes.
class TFailingStream final : public TStream {
 public:
  TFailingStream(int64_t size, int64_t failAfter) : size_(size), failAfter_(failAfter) {}
  int64_t Size() const override { return size_; }
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override { position_ = position; }
  size_t Read(void* buffer, size_t count) override {
    if (position_ >= failAfter_) throw TError("Simulated read error");
    size_t n = static_cast<size_t>(std::min<int64_t>(count, failAfter_ - position_));
    std::fill_n(static_cast<uint8_t*>(buffer), n, uint8_t{0xAB});
    position_ += static_cast<int64_t>(n);
    return n;
  }
  void Write(const void*, size_t) override { throw TError("read only"); }
  void SetSize(int64_t) override { throw TError("read only"); }

 private:
  int64_t size_;
  int64_t failAfter_;
  int64_t position_ = 0;
};

// Changes the current directory for the life of the object, so that the
// rewrite's temporary files land in a scratch folder.
class TCurrentDir {
 public:
  explicit TCurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TCurrentDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace kelofs::test
