/*
 * Builds test fixtures: byte vectors field by field or from hex, repeatable pseudo-random data,
 * scratch directories, environment overrides and whole-file reads and writes. Its static
 * initializers run before any test. On POSIX they first point WINEPREFIX at a path that does not
 * exist, then install the Wine services.
 */
#include "tests/unit/test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "wine/wine_prefix.h"

namespace kelofs::test {

TByteBuilder& TByteBuilder::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
// Low byte first, so 0x1234 becomes 34 12. U32le stacks two of these the same way.
TByteBuilder& TByteBuilder::U16le(uint16_t v) {
  return U8(v & 0xFF).U8(v >> 8);
}
TByteBuilder& TByteBuilder::U32le(uint32_t v) {
  return U16le(v & 0xFFFF).U16le(v >> 16);
}
TByteBuilder& TByteBuilder::U32be(uint32_t v) {
  return U8(v >> 24).U8((v >> 16) & 0xFF).U8((v >> 8) & 0xFF).U8(v & 0xFF);
}
// Only the low 24 bits are written, high byte first, so 5000 (0x1388) becomes 00 13 88.
TByteBuilder& TByteBuilder::U24be(uint32_t v) {
  return U8((v >> 16) & 0xFF).U8((v >> 8) & 0xFF).U8(v & 0xFF);
}
TByteBuilder& TByteBuilder::Text(const std::string& s) {
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}
TByteBuilder& TByteBuilder::Raw(const Bytes& b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}
TByteBuilder& TByteBuilder::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

// Spaces are removed and the rest is read two hex digits at a time; an odd last digit is ignored.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Upper-case digits with one space between bytes and none at the ends; an empty vector gives an
// empty string.
std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  // A zero state stays zero under xorshift, so seed 0 is treated as 1. Each output byte is the top
  // byte of the next state.
  uint32_t x = seed ? seed : 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

TScratchDir::TScratchDir() {
  // Test processes run in parallel: names differ by a per-process random
  // part, and create_directory refuses a name that another process took.
  static const unsigned processTag = std::random_device{}();
  // The atomic counter keeps names apart between threads. The loop tries numbers until
  // create_directory makes a new directory.
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("kelofs-test-" + std::to_string(processTag) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TScratchDir::~TScratchDir() {
  // Removal errors go into a discarded code instead of being thrown.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}
#else
constexpr const char* kHomeVariable = "HOME";
void SetEnvironment(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}
#endif

#ifndef _WIN32
// No test reads the registry of a Wine prefix that happens to exist on the
// machine; tests that want one name their own.
const bool kNoHostWinePrefix = [] {
  SetEnvironment("WINEPREFIX", "/nonexistent/kelofs-unit-tests-wine-prefix");
  return true;
}();
#endif

// The registry and the drive letters come from the Wine prefix on POSIX, as
// the program installs them at start.
const bool kWineServices = [] {
  // On POSIX this runs after kNoHostWinePrefix, defined earlier in the same file, so the services
  // see the nonexistent prefix.
  InstallWineServices();
  return true;
}();

THomeOverride::THomeOverride(const std::string& home) {
  // The old value is kept only if the variable was set. Otherwise the destructor sets it to an
  // empty value.
  if (const char* old = std::getenv(kHomeVariable)) old_ = old;
  SetEnvironment(kHomeVariable, home);
}

THomeOverride::~THomeOverride() {
  SetEnvironment(kHomeVariable, old_.value_or(""));
}

void WriteFileBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The check follows the write, so a file that could not be opened throws too.
  if (!out) throw std::runtime_error("cannot write " + name);
}

Bytes ReadFileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelofs::test
