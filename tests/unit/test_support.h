// Helpers for unit tests: byte-by-byte fixture builders and scratch folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelofs::test {

using Bytes = std::vector<uint8_t>;

// Appends fields in an explicit byte order, so fixtures spell out layouts.
class TByteBuilder {
 public:
  TByteBuilder& U8(uint8_t v);
  TByteBuilder& U16le(uint16_t v);
  TByteBuilder& U32le(uint32_t v);
  TByteBuilder& U32be(uint32_t v);
  TByteBuilder& U24be(uint32_t v);
  TByteBuilder& Text(const std::string& s);  // without terminator
  TByteBuilder& Raw(const Bytes& b);
  TByteBuilder& Zeros(size_t n);
  size_t Size() const { return bytes_.size(); }
  const Bytes& Get() const { return bytes_; }

 private:
  Bytes bytes_;
};

Bytes FromHex(const std::string& hex);  // "10 FB 00" -> bytes; blanks ignored
std::string ToHex(const Bytes& bytes);  // "10 FB 00"

// Deterministic pseudo-random bytes (xorshift), the same on every platform.
Bytes RandomBytes(size_t n, uint32_t seed);

// A fresh empty directory, removed with its content on destruction.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets a variable of the process environment.
void SetEnvironment(const std::string& name, const std::string& value);

// The platform's variable for the user's home directory (HOME, on Windows
// USERPROFILE), pointed at a scratch directory for the life of the object.
class THomeOverride {
 public:
  explicit THomeOverride(const std::string& home);
  ~THomeOverride();

 private:
  std::optional<std::string> old_;
};

void WriteFileBytes(const std::string& name, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& name);

}  // namespace kelofs::test
