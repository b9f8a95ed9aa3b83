// ApplyChanges on an archive and a list of changes made of arbitrary bytes.
// Input: archive length (16-bit little-endian), the archive, then changes of
// three bytes each (kind, index, size). Either the call is refused and the
// file is unchanged, or the result holds exactly the expected entries: the
// old ones in order less the deleted, then the added; new data where given,
// old data where the old layout was clean.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>

#include "formats/big_archive.h"
#include "fuzz/fuzz_work_dir.h"
#include "platform/error.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const fs::path& WorkDir() {
  return kelofs::fuzz::WorkDir("big-rewrite");
}

// Returns an empty vector when the file cannot be opened.
Bytes ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Deterministic bytes: byte i is (seed*31 + i*7) mod 256. For seed 2 and i 3 that is 62 + 21 = 83.
Bytes Content(uint8_t seed, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return b;
}

struct TExpected {
  std::string Name;
  std::optional<Bytes> Data;  // unknown for old data of an unclean layout
};

// Aborts on any span outside the file, so a bad offset in the rewritten archive fails the run.
// Comparing size with file.size() - offset avoids overflowing offset + size.
Bytes Slice(const Bytes& file, int64_t offset, int64_t size) {
  if (offset < 0 || size < 0 || offset > static_cast<int64_t>(file.size()) ||
      size > static_cast<int64_t>(file.size()) - offset)
    std::abort();
  return Bytes(file.begin() + offset, file.begin() + offset + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WorkDir();
  if (size < 2) return 0;
  // Little-endian length, clamped to what follows. For bytes 0x10 0x01 it is 272, but with 100
  // input bytes only 98 are used.
  const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  {
    std::ofstream out("in.big", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(length));
  }
  // Held by pointer so it can be reset, closing the archive, before the result is reopened.
  auto big = std::make_unique<kelofs::TkeloBIG>("in.big");
  try {
    big->Open();
  } catch (const kelofs::TError&) {
    return 0;
  }
  const Bytes before = ReadAll("in.big");
  const auto& old = big->Entries();
  // The layout is clean only if each entry lies after the header and ends before the next entry's
  // offset, or before the file's end for the last one. Otherwise the old bytes of an entry cannot
  // be predicted.
  bool clean = true;
  for (size_t i = 0; i < old.size(); ++i) {
    const int64_t end =
        i + 1 < old.size() ? old[i + 1].Offset : static_cast<int64_t>(before.size());
    if (old[i].Offset < big->HeaderSize || old[i].Offset > end || old[i].Size > end - old[i].Offset)
      clean = false;
  }

  std::vector<int32_t> indexes;
  std::vector<kelofs::TStream*> streams;
  kelofs::TBigAdditions additions;
  std::vector<std::unique_ptr<kelofs::TMemoryStream>> owned;
  std::vector<std::optional<Bytes>> newData(old.size());
  std::vector<bool> deleted(old.size(), false);
  std::vector<TExpected> added;
  // Each change takes three bytes, and a trailing group of fewer than three is ignored.
  for (size_t at = 2 + length; at + 3 <= size; at += 3) {
    const uint8_t kind = data[at] % 3, pick = data[at + 1];
    const size_t bytes = data[at + 2] * 13u;
    // The index runs from -1 to old.size(), one past each end. With 3 entries, pick 9 gives 9 % 4
    // - 1 = 0 and pick 4 gives -1. Out-of-range indexes are still passed on.
    const int32_t index =
        old.empty() ? pick % 2 - 1 : static_cast<int32_t>(pick % (old.size() + 1)) - 1;
    if (kind == 2) {
      // Odd picks add "[slash]x", so the expected name goes through DecodeFileName.
      const std::string name = "new" + std::to_string(pick) + (pick % 2 ? "[slash]x" : "");
      owned.push_back(std::make_unique<kelofs::TMemoryStream>(Content(pick, bytes)));
      // The additions hold raw pointers, and owned keeps each stream alive until ApplyChanges.
      additions.push_back({name, owned.back().get()});
      added.push_back({kelofs::DecodeFileName(name), Content(pick, bytes)});
      continue;
    }
    indexes.push_back(index);
    if (kind == 1) {
      streams.push_back(nullptr);
      if (index >= 0 && static_cast<size_t>(index) < old.size()) deleted[index] = true;
    } else {
      owned.push_back(std::make_unique<kelofs::TMemoryStream>(Content(pick, bytes)));
      streams.push_back(owned.back().get());
      // A later replacement of the same index overwrites the expected data. A deletion takes
      // precedence when the expected list is built.
      if (index >= 0 && static_cast<size_t>(index) < old.size())
        newData[index] = Content(pick, bytes);
    }
  }
  std::vector<TExpected> expected;
  for (size_t i = 0; i < old.size(); ++i) {
    if (deleted[i]) continue;
    if (newData[i])
      expected.push_back({old[i].Name, newData[i]});
    else if (clean)
      expected.push_back({old[i].Name, Slice(before, old[i].Offset, old[i].Size)});
    else
      expected.push_back({old[i].Name, std::nullopt});
  }
  expected.insert(expected.end(), added.begin(), added.end());

  try {
    big->ApplyChanges(indexes, streams, additions);
  } catch (const kelofs::TError&) {
    // A refused call must leave the archive byte for byte as it was and no "~tmp" file behind.
    if (ReadAll("in.big") != before) std::abort();
    if (fs::exists("~tmp")) std::abort();
    return 0;
  }
  big.reset();

  kelofs::TkeloBIG again("in.big");
  // Outside any try, so a successful rewrite that cannot be reopened ends the run with the
  // exception.
  again.Open();
  const Bytes after = ReadAll("in.big");
  if (again.Entries().size() != expected.size()) std::abort();
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& e = again.Entries()[i];
    if (e.Name != expected[i].Name) std::abort();
    if (expected[i].Data && Slice(after, e.Offset, e.Size) != *expected[i].Data) std::abort();
  }
  return 0;
}
